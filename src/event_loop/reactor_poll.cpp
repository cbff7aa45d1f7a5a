// The reactor on poll(2), for every POSIX system without epoll. The kernel keeps nothing
// between turns: each turn hands poll the registrations with the interests they still need
// and matches the answers back to their tokens. Wake-ups come through a self-pipe.
//
// How it keeps the rules that epoll gives by itself:
// - Readiness is edge-triggered and remembered until cleared. poll is level-triggered, so a
//   turn asks a registration only for the interests it has not seen yet: a descriptor that
//   stays ready (a pipe with room to write) is reported once and then left out until its
//   readiness is cleared, instead of ending every later turn at once.
// - A wait for an ended registration never wakes its slot's next owner. The set is built
//   from the registrations alive when the turn starts, and each answer is matched by its
//   token, generation included, so an answer for one that ended meanwhile finds nothing.
// - A descriptor the poller cannot watch counts as always ready. poll reports regular files
//   ready in every call (POSIX requires it) and directories likewise, and the devices that
//   never block (the null, zero and full devices: platform/never_blocking_devices.h) as
//   well, so they are marked always ready at registration, as epoll's refusals are. A
//   regular file whose file system gives readiness of its own (procfs's kernel log) is not
//   reported both readable and writable, so it is watched like a pipe. Other descriptors that
//   never block are reported ready by every poll: ready from the registration on, and after
//   a clear ready again at the next turn, which returns at once.
// - POLLNVAL names a descriptor that is not open, or one that is only a path handle. At
//   registration that is EBADF, as epoll answers. A descriptor closed while it is watched
//   can no longer be watched, so from then on it counts as always ready: its next read or
//   write reports the closure, and no later turn asks for it (each would end at once).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "event_loop/poll_now.h"
#include "event_loop/reactor.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"
#include "platform/never_blocking_devices.h"

namespace tarvel {
namespace {

constexpr short k_readable_events = POLLIN | POLLHUP | POLLERR;
constexpr short k_writable_events = POLLOUT | POLLHUP | POLLERR;

// The descriptors of one turn, each with the token its answer belongs to. A few fit inline,
// so a turn in the usual case touches no heap.
class PollSet {
 public:
  explicit PollSet(std::size_t most) {
    if (most > k_inline) {
      heap_entries_.resize(most);
      heap_slots_.resize(most);
      entries_ = heap_entries_.data();
      slots_ = heap_slots_.data();
    }
  }
  PollSet(const PollSet&) = delete;
  PollSet& operator=(const PollSet&) = delete;

  void push(Descriptor descriptor, short events, SlotHandle slot) noexcept {
    entries_[size_] = pollfd{descriptor.number, events, 0};
    slots_[size_] = slot;
    ++size_;
  }
  [[nodiscard]] pollfd* entries() noexcept { return entries_; }
  [[nodiscard]] const pollfd& entry(std::size_t index) const noexcept { return entries_[index]; }
  [[nodiscard]] SlotHandle slot(std::size_t index) const noexcept { return slots_[index]; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  static constexpr std::size_t k_inline = 8;
  std::array<pollfd, k_inline> inline_entries_{};
  std::array<SlotHandle, k_inline> inline_slots_{};
  std::vector<pollfd> heap_entries_;
  std::vector<SlotHandle> heap_slots_;
  pollfd* entries_ = inline_entries_.data();
  SlotHandle* slots_ = inline_slots_.data();
  std::size_t size_ = 0;
};

// What a descriptor answers at once: its readiness now, or EBADF when it cannot be polled.
Result<short, IoError> probe(Descriptor descriptor) noexcept {
  const Result<short, IoError> revents = poll_now(descriptor, POLLIN | POLLOUT);
  if (revents.ok() && (revents.value() & POLLNVAL) != 0) return Err{IoError::from_os_error(EBADF)};
  return revents;
}

// Only something both readable and writable at once can be a regular file, a directory or
// a device that never blocks.
bool never_blocks(Descriptor descriptor, short revents) noexcept {
  if ((revents & (POLLIN | POLLOUT)) != (POLLIN | POLLOUT)) return false;
  struct stat status = {};
  return ::fstat(descriptor.number, &status) == 0 &&
         (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || platform::never_blocks(status));
}

}  // namespace

Result<Reactor, IoError> Reactor::create() {
  // Both ends come from one call, so with a single descriptor to spare this fails as the
  // eventfd after the epoll descriptor fails, and with two it succeeds as they do.
  int ends[2];
  if (system_calls().create_wake_pipe(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    return Err{IoError::last_os_error()};
  }
  return Reactor(Descriptor{ends[0]}, Descriptor{ends[1]});
}

void Reactor::turn(int timeout_milliseconds) {
  PollSet set(sources_.live_count() + 1);
  set.push(wait_descriptor_, POLLIN, SlotHandle{});
  sources_.for_each([&set](SlotHandle slot, Source& source) {
    if (source.always_ready) return;
    short events = POLLIN;
    if (source.listener == Waker{}) {
      events = 0;
      if ((source.ready & static_cast<std::uint8_t>(Interest::Readable)) == 0) events |= POLLIN;
      if ((source.ready & static_cast<std::uint8_t>(Interest::Writable)) == 0) events |= POLLOUT;
    }
    // Asking for nothing would still end the turn on a hang-up, which tells nothing new.
    if (events != 0) set.push(source.descriptor, events, slot);
  });
  int count = ::poll(set.entries(), static_cast<nfds_t>(set.size()), timeout_milliseconds);
  // A signal handler ran. What it wants seen is in a descriptor; it is collected now, in
  // this turn, so that it meets a timer that came due meanwhile in the same turn and the
  // race's draw decides between them, rather than the timer always going first.
  if (count < 0 && errno == EINTR) {
    count = ::poll(set.entries(), static_cast<nfds_t>(set.size()), 0);
    if (count < 0 && errno == EINTR) return;
  }
  if (count < 0) raise_internal_fault("poll failed on the reactor's descriptors");
  if ((set.entry(0).revents & POLLNVAL) != 0) {
    raise_internal_fault("the reactor's self-pipe was closed");
  }
  if ((set.entry(0).revents & POLLIN) != 0) drain(wait_descriptor_);
  for (std::size_t i = 1; i < set.size(); ++i) {
    const short revents = set.entry(i).revents;
    Source* source = revents != 0 ? sources_.find(set.slot(i)) : nullptr;
    if (source == nullptr) continue;
    if ((revents & POLLNVAL) != 0) {
      source->always_ready = true;
      mark_ready(*source, true, true);
    } else if (source->listener == Waker{}) {
      mark_ready(*source, (revents & k_readable_events) != 0, (revents & k_writable_events) != 0);
    }
  }
  // Listeners run after every readiness of this turn is recorded.
  for (std::size_t i = 1; i < set.size(); ++i) {
    if ((set.entry(i).revents & (k_readable_events | POLLNVAL)) == 0) continue;
    const Source* source = sources_.find(set.slot(i));
    if (source != nullptr && source->listener != Waker{}) source->listener.wake();
  }
}

Result<ReactorToken, IoError> Reactor::register_source(Descriptor descriptor, Source source) {
  const Result<short, IoError> probed = probe(descriptor);
  if (!probed.ok()) return Err{probed.error()};
  const bool listening = source.listener != Waker{};
  if (never_blocks(descriptor, probed.value())) {
    // As epoll refuses it: a listener on it would be called in every turn.
    if (listening) return Err{IoError::from_os_error(EPERM)};
    source.always_ready = true;
    source.ready = k_ready_both;
  } else if (!listening) {
    mark_ready(source, (probed.value() & k_readable_events) != 0,
               (probed.value() & k_writable_events) != 0);
  }
  source.descriptor = descriptor;
  // poll asks for every registration on its own, so a descriptor watched already needs
  // nothing more.
  source.watched = descriptor;
  return ReactorToken{sources_.insert(source)};
}

void Reactor::forget(const Source&) const noexcept {}

}  // namespace tarvel
