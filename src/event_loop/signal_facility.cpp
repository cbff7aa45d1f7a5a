#include "event_loop/signal_facility.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "event_loop/event_loop.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

// What the handler reads lives in static storage: it is published before the handler that
// reads it is installed, and never freed while a handler may still run.
struct SignalSlot {
  std::atomic<bool> pending{false};
  struct sigaction previous = {};
  // Touched only on the event-loop thread.
  enum class Installation { not_tried, installed, failed } installation = Installation::not_tried;
  int install_error = 0;
  std::uint64_t broadcasts = 0;
};

constinit SignalSlot g_slots[NSIG];
constinit std::atomic<int> g_channel_write_end{-1};
constinit int g_channel_read_end = -1;

struct Subscription {
  int number = 0;
  std::uint64_t seen = 0;
  Waker waker;
  bool waiting = false;
  bool in_use = false;
};

// Only the event-loop thread touches the subscriptions; the handler never does.
std::vector<Subscription>& subscriptions() {
  static std::vector<Subscription> all;
  return all;
}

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
  slot.pending.exchange(true);
  const int channel = g_channel_write_end.load(std::memory_order_relaxed);
  if (channel >= 0) {
    const char byte = 1;
    // A full channel already holds a wake-up the loop has not read yet.
    (void)!::write(channel, &byte, 1);
  }
  errno = saved_errno;
}

IoStatus install_handler(int number) {
  SignalSlot& slot = g_slots[number];
  if (slot.installation == SignalSlot::Installation::installed) return {};
  if (slot.installation == SignalSlot::Installation::failed)
    return IoError::from_os_error(slot.install_error);

  struct sigaction previous = {};
  if (system_calls().change_action(number, nullptr, &previous) != 0) {
    slot.installation = SignalSlot::Installation::failed;
    slot.install_error = errno;
    return IoError::from_os_error(slot.install_error);
  }
  slot.previous = previous;
  std::atomic_signal_fence(std::memory_order_release);

  struct sigaction action = {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (system_calls().change_action(number, &action, nullptr) != 0) {
    slot.installation = SignalSlot::Installation::failed;
    slot.install_error = errno;
    return IoError::from_os_error(slot.install_error);
  }
  slot.installation = SignalSlot::Installation::installed;
  return {};
}

Subscription& subscription_of(std::size_t index) { return subscriptions()[index]; }

}  // namespace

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

void broadcast_pending_signals() noexcept {
  // Empty the channel first: a delivery that lands after this point writes a new byte and
  // so causes another broadcast, even if its flag is also seen below.
  char sink[64];
  while (::read(g_channel_read_end, sink, sizeof sink) > 0) {
  }
  for (int number = 1; number < NSIG; ++number) {
    SignalSlot& slot = g_slots[number];
    if (slot.installation != SignalSlot::Installation::installed) continue;
    if (!slot.pending.exchange(false)) continue;
    ++slot.broadcasts;
    for (Subscription& subscription : subscriptions()) {
      if (!subscription.in_use || subscription.number != number || !subscription.waiting) continue;
      subscription.waiting = false;
      subscription.waker.wake();
    }
  }
}

std::size_t open_signal_stream_count() noexcept {
  std::size_t count = 0;
  for (const Subscription& subscription : subscriptions()) count += subscription.in_use ? 1 : 0;
  return count;
}

Result<SignalStream, IoError> open_signal_stream(int number) {
  if (EventLoop::running() == nullptr)
    raise_internal_fault("a signal stream was opened outside the running event loop");
  if (number <= 0 || number >= NSIG) return Err{IoError::from_os_error(EINVAL)};
  IoStatus installed = install_handler(number);
  if (!installed.ok()) return Err{installed.error()};

  std::vector<Subscription>& all = subscriptions();
  std::size_t index = 0;
  while (index < all.size() && all[index].in_use) ++index;
  if (index == all.size()) all.emplace_back();
  all[index] = Subscription{number, g_slots[number].broadcasts, Waker{}, false, true};
  return SignalStream(index);
}

SignalStream::SignalStream(SignalStream&& other) noexcept
    : subscription_(std::exchange(other.subscription_, k_moved_from)) {}

SignalStream::~SignalStream() {
  if (subscription_ != k_moved_from) subscription_of(subscription_) = Subscription{};
}

int SignalStream::number() const noexcept { return subscriptions()[subscription_].number; }

SignalWait::SignalWait(SignalWait&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)) {}

SignalWait::~SignalWait() {
  if (stream_ != nullptr && stream_->subscription_ != SignalStream::k_moved_from) {
    subscription_of(stream_->subscription_).waiting = false;
  }
}

Poll<SignalSeen> SignalWait::poll(Context& cx) {
  Subscription& subscription = subscription_of(stream_->subscription_);
  const std::uint64_t broadcasts = g_slots[subscription.number].broadcasts;
  if (subscription.seen != broadcasts) {
    subscription.seen = broadcasts;
    subscription.waiting = false;
    return SignalSeen{};
  }
  subscription.waker = cx.waker;
  subscription.waiting = true;
  return std::nullopt;
}

}  // namespace tarvel
