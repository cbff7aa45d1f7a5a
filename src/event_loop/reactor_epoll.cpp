// The reactor on epoll: registrations live in the kernel's interest list, edge-triggered,
// and a turn reads the events queued since the last one.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "event_loop/reactor.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

// Every registration's epoll data is its token; generations start at 1, so no token encodes
// as 0, which names the reactor's own eventfd.
constexpr std::uint64_t k_wake_data = 0;

std::uint64_t to_data(SlotHandle slot) { return std::uint64_t{slot.generation} << 32 | slot.index; }

SlotHandle from_data(std::uint64_t data) {
  return {static_cast<std::uint32_t>(data), static_cast<std::uint32_t>(data >> 32)};
}

}  // namespace

Result<Reactor, IoError> Reactor::create() {
  const int epoll_descriptor = system_calls().create_epoll(EPOLL_CLOEXEC);
  if (epoll_descriptor < 0) return Err{IoError::last_os_error()};
  // Made right after the epoll descriptor, before anything else the program opens: with
  // only one or two descriptors to spare, which of these two fails decides between the
  // failure to start and an internal fault later on.
  const int wake_descriptor = system_calls().create_eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_descriptor < 0) {
    const IoError error = IoError::last_os_error();
    ::close(epoll_descriptor);
    return Err{error};
  }
  Reactor reactor(Descriptor{epoll_descriptor}, Descriptor{wake_descriptor});
  epoll_event event = {};
  event.events = EPOLLIN;
  event.data.u64 = k_wake_data;
  if (::epoll_ctl(epoll_descriptor, EPOLL_CTL_ADD, wake_descriptor, &event) != 0) {
    return Err{IoError::last_os_error()};
  }
  return reactor;
}

void Reactor::turn(int timeout_milliseconds) {
  std::array<epoll_event, 32> events;
  int count = ::epoll_wait(wait_descriptor_.number, events.data(), static_cast<int>(events.size()),
                           timeout_milliseconds);
  // A signal handler ran. What it wants seen is in a descriptor; it is collected now, in
  // this turn, so that it meets a timer that came due meanwhile in the same turn and the
  // race's draw decides between them, rather than the timer always going first.
  if (count < 0 && errno == EINTR) {
    count =
        ::epoll_wait(wait_descriptor_.number, events.data(), static_cast<int>(events.size()), 0);
    if (count < 0 && errno == EINTR) return;
  }
  if (count < 0) raise_internal_fault("epoll_wait failed on the reactor's own descriptor");
  // Listeners run after every readiness of this turn is recorded.
  std::array<Waker, 32> listeners;
  std::size_t listener_count = 0;
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = events[static_cast<std::size_t>(i)];
    if (event.data.u64 == k_wake_data) {
      drain(wake_descriptor_);
      continue;
    }
    // An event queued for a registration that has ended since finds nothing.
    Source* source = sources_.find(from_data(event.data.u64));
    if (source == nullptr) continue;
    if (source->listener != Waker{}) {
      listeners[listener_count++] = source->listener;
      continue;
    }
    // Errors and hang-ups wake both sides: the next read or write reports them.
    const std::uint32_t failure = EPOLLERR | EPOLLHUP;
    mark_ready(*source, (event.events & (EPOLLIN | EPOLLRDHUP | failure)) != 0,
               (event.events & (EPOLLOUT | failure)) != 0);
  }
  for (std::size_t i = 0; i < listener_count; ++i) listeners[i].wake();
}

Result<ReactorToken, IoError> Reactor::register_source(Descriptor descriptor, Source source) {
  const bool listening = source.listener != Waker{};
  source.descriptor = descriptor;
  source.watched = descriptor;
  const SlotHandle slot = sources_.insert(source);
  epoll_event event = {};
  // A listener is level-triggered: what it leaves unread is reported again.
  event.events = listening ? EPOLLIN : EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.u64 = to_data(slot);
  int added = ::epoll_ctl(wait_descriptor_.number, EPOLL_CTL_ADD, descriptor.number, &event);
  if (added != 0 && errno == EEXIST) {
    // Watched already under this number: a duplicate shares the open file description, and
    // so its readiness, and epoll takes it as a registration of its own.
    const int duplicate = ::fcntl(descriptor.number, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
      const IoError error = IoError::last_os_error();
      sources_.erase(slot);
      return Err{error};
    }
    added = ::epoll_ctl(wait_descriptor_.number, EPOLL_CTL_ADD, duplicate, &event);
    if (added != 0) {
      const IoError error = IoError::last_os_error();
      ::close(duplicate);
      sources_.erase(slot);
      return Err{error};
    }
    // Inserted above, so found; the duplicate is closed with the registration.
    if (Source* added_source = sources_.find(slot)) added_source->watched = Descriptor{duplicate};
  }
  if (added == 0) return ReactorToken{slot};
  const IoError error = IoError::last_os_error();
  // epoll refuses what can never block, regular files and the null device among them: a
  // read or write on it always completes at once.
  if (Source* refused = sources_.find(slot);
      refused != nullptr && error.os_error() == EPERM && !listening) {
    refused->always_ready = true;
    refused->ready = k_ready_both;
    return ReactorToken{slot};
  }
  sources_.erase(slot);
  return Err{error};
}

void Reactor::forget(const Source& source) const noexcept {
  if (!source.always_ready) {
    (void)::epoll_ctl(wait_descriptor_.number, EPOLL_CTL_DEL, source.watched.number, nullptr);
  }
  if (source.watched != source.descriptor) ::close(source.watched.number);
}

}  // namespace tarvel
