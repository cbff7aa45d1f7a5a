#include "event_loop/signal_facility.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "event_loop/system_calls.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

// The handler may interrupt the loop anywhere; only atomics that never take a lock are safe
// to touch from it.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// What the handler reads lives in static storage: it is published before the handler that
// reads it is installed, and never freed while a handler may still run.
struct SignalSlot {
  std::atomic<bool> pending{false};
  // Never cleared: whether the handler has ever seen the signal, for code that must know
  // without a loop to broadcast to it (a write of the frame deciding whether to wait).
  std::atomic<bool> delivered{false};
  struct sigaction previous = {};
  // Touched only on the event-loop thread.
  enum class Installation { NotTried, Installed, Failed } installation = Installation::NotTried;
  int install_error = 0;
};

constinit SignalSlot g_slots[k_signal_number_limit];
constinit std::atomic<int> g_channel_write_end{-1};
constinit int g_channel_read_end = -1;

bool is_handler_function(const struct sigaction& action) {
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

extern "C" void on_signal(int number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  SignalSlot& slot = g_slots[number];
  const struct sigaction& previous = slot.previous;
  if (is_handler_function(previous)) {
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(number, info, context);
    } else {
      previous.sa_handler(number);
    }
  }
  slot.delivered.store(true);
  slot.pending.exchange(true);
  const int channel = g_channel_write_end.load(std::memory_order_relaxed);
  if (channel >= 0) {
    const char byte = 1;
    // A full channel already holds a wake-up the loop has not read yet.
    (void)!::write(channel, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

IoStatus SignalFacility::install_handler(int number) {
  if (number <= 0 || number >= k_signal_number_limit) return IoError::from_os_error(EINVAL);
  SignalSlot& slot = g_slots[number];
  if (slot.installation == SignalSlot::Installation::Installed) return {};
  if (slot.installation == SignalSlot::Installation::Failed)
    return IoError::from_os_error(slot.install_error);

  // Read straight into the slot: no handler of ours can read it before the install below.
  if (system_calls().change_action(number, nullptr, &slot.previous) != 0) {
    slot.installation = SignalSlot::Installation::Failed;
    slot.install_error = errno;
    return IoError::from_os_error(slot.install_error);
  }
  std::atomic_signal_fence(std::memory_order_release);

  struct sigaction action = {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (system_calls().change_action(number, &action, nullptr) != 0) {
    slot.installation = SignalSlot::Installation::Failed;
    slot.install_error = errno;
    return IoError::from_os_error(slot.install_error);
  }
  slot.installation = SignalSlot::Installation::Installed;
  return {};
}

bool SignalFacility::delivered(int number) noexcept {
  if (number <= 0 || number >= k_signal_number_limit) return false;
  return g_slots[number].delivered.load();
}

int signal_channel_read_end_if_made() noexcept { return g_channel_read_end; }

void wake_signal_channel() noexcept {
  const int channel = g_channel_write_end.load(std::memory_order_relaxed);
  if (channel < 0) return;
  const char byte = 1;
  (void)!::write(channel, &byte, 1);
}

int signal_channel_read_end() {
  if (g_channel_read_end >= 0) return g_channel_read_end;
  int ends[2];
  if (system_calls().create_pipe(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    raise_internal_fault("could not create the signal wake-up channel: " +
                         IoError::last_os_error().text());
  }
  g_channel_read_end = ends[0];
  g_channel_write_end.store(ends[1], std::memory_order_release);
  return g_channel_read_end;
}

SignalFacility::SignalFacility(Reactor& reactor) : reactor_(reactor) {
  Result<ReactorToken, IoError> channel = reactor_.listen(
      Descriptor{signal_channel_read_end()}, Waker(&SignalFacility::on_channel_readable, this));
  if (!channel.ok()) {
    raise_internal_fault("could not watch the signal wake-up channel: " + channel.error().text());
  }
  channel_ = channel.value();
}

SignalFacility::~SignalFacility() { reactor_.remove(channel_); }

void SignalFacility::on_channel_readable(void* facility) noexcept {
  static_cast<SignalFacility*>(facility)->broadcast_pending_signals();
}

void SignalFacility::broadcast_pending_signals() noexcept {
  // Empty the channel first: a delivery that lands after this point writes a new byte and
  // so causes another broadcast, even if its flag is also seen below.
  char sink[64];
  while (::read(g_channel_read_end, sink, sizeof sink) > 0) {
  }
  for (int number = 1; number < k_signal_number_limit; ++number) {
    SignalSlot& slot = g_slots[number];
    if (slot.installation != SignalSlot::Installation::Installed) continue;
    if (!slot.pending.exchange(false)) continue;
    ++broadcasts_[static_cast<std::size_t>(number)];
    subscriptions_.for_each([number](SlotHandle, Subscription& subscription) {
      if (subscription.number != number || !subscription.waiting) return;
      subscription.waiting = false;
      subscription.waker.wake();
    });
  }
}

Result<SignalStream, IoError> SignalFacility::open_signal_stream(int number) {
  IoStatus installed = install_handler(number);
  if (!installed.ok()) return Err{installed.error()};
  const SlotHandle subscription = subscriptions_.insert(
      Subscription{number, broadcasts_[static_cast<std::size_t>(number)], Waker{}, false});
  return SignalStream(*this, subscription);
}

SignalStream::SignalStream(SignalStream&& other) noexcept
    : facility_(std::exchange(other.facility_, nullptr)), subscription_(other.subscription_) {}

SignalStream::~SignalStream() {
  if (facility_ != nullptr) facility_->subscriptions_.erase(subscription_);
}

SignalWait SignalStream::wait() const {
  if (facility_ == nullptr) raise_internal_fault("a wait on a moved-from signal stream");
  return SignalWait(*facility_, subscription_);
}

SignalWait::SignalWait(SignalWait&& other) noexcept
    : facility_(std::exchange(other.facility_, nullptr)), subscription_(other.subscription_) {}

SignalWait::~SignalWait() {
  if (facility_ == nullptr) return;
  // Once the stream has ended, its handle finds nothing and there is nothing to undo.
  if (auto* subscription = facility_->subscriptions_.find(subscription_)) {
    subscription->waiting = false;
  }
}

Poll<SignalSeen> SignalWait::poll(Context& cx) {
  auto* subscription =
      facility_ != nullptr ? facility_->subscriptions_.find(subscription_) : nullptr;
  if (subscription == nullptr) {
    raise_internal_fault("a signal wait was polled after its stream ended");
  }
  const std::uint64_t broadcasts =
      facility_->broadcasts_[static_cast<std::size_t>(subscription->number)];
  if (subscription->seen != broadcasts) {
    subscription->seen = broadcasts;
    subscription->waiting = false;
    return SignalSeen{};
  }
  subscription->waker = cx.waker;
  subscription->waiting = true;
  return std::nullopt;
}

}  // namespace tarvel
