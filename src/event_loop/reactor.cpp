#include "event_loop/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "event_loop/signal_facility.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

// Tokens below this name the reactor's own descriptors; sources start after them.
constexpr std::uint64_t k_wake_token = 0;
constexpr std::uint64_t k_signal_token = 1;
constexpr std::uint64_t k_first_source_token = 2;

IoStatus add_to_epoll(int epoll_descriptor, int descriptor, std::uint32_t events,
                      std::uint64_t token) {
  epoll_event event = {};
  event.events = events;
  event.data.u64 = token;
  if (::epoll_ctl(epoll_descriptor, EPOLL_CTL_ADD, descriptor, &event) != 0)
    return IoError::last_os_error();
  return {};
}

void drain(int descriptor) noexcept {
  char sink[64];
  while (::read(descriptor, sink, sizeof sink) > 0) {
  }
}

}  // namespace

Result<Reactor, IoError> Reactor::create() {
  const int epoll_descriptor = system_calls().create_epoll(EPOLL_CLOEXEC);
  if (epoll_descriptor < 0) return Err{IoError::last_os_error()};
  const int wake_descriptor = system_calls().create_eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_descriptor < 0) {
    const IoError error = IoError::last_os_error();
    ::close(epoll_descriptor);
    return Err{error};
  }
  Reactor reactor(epoll_descriptor, wake_descriptor);
  IoStatus added = add_to_epoll(epoll_descriptor, wake_descriptor, EPOLLIN, k_wake_token);
  if (!added.ok()) return Err{added.error()};
  return reactor;
}

Reactor::Reactor(Reactor&& other) noexcept
    : epoll_descriptor_(std::exchange(other.epoll_descriptor_, -1)),
      wake_descriptor_(std::exchange(other.wake_descriptor_, -1)),
      sources_(std::move(other.sources_)) {}

Reactor::~Reactor() {
  if (wake_descriptor_ >= 0) ::close(wake_descriptor_);
  if (epoll_descriptor_ >= 0) ::close(epoll_descriptor_);
}

IoStatus Reactor::watch_signal_channel(int descriptor) {
  return add_to_epoll(epoll_descriptor_, descriptor, EPOLLIN, k_signal_token);
}

void Reactor::wake() const noexcept {
  const std::uint64_t one = 1;
  (void)!::write(wake_descriptor_, &one, sizeof one);
}

void Reactor::turn() {
  epoll_event events[32];
  const int count = ::epoll_wait(epoll_descriptor_, events, 32, -1);
  if (count < 0) {
    // A signal handler ran; its wake-up is in the channel and the next turn sees it.
    if (errno == EINTR) return;
    raise_internal_fault("epoll_wait failed on the reactor's own descriptor");
  }
  bool signal_channel_readable = false;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t token = events[i].data.u64;
    const std::uint32_t flags = events[i].events;
    if (token == k_wake_token) {
      drain(wake_descriptor_);
    } else if (token == k_signal_token) {
      signal_channel_readable = true;
    } else {
      Source& source = sources_[token - k_first_source_token];
      if (!source.in_use) continue;
      // Errors and hang-ups wake both sides: the next read or write reports them.
      const std::uint32_t failure = EPOLLERR | EPOLLHUP;
      if ((flags & (EPOLLIN | EPOLLRDHUP | failure)) != 0) {
        source.ready |= k_readable;
        std::exchange(source.reader, Waker{}).wake();
      }
      if ((flags & (EPOLLOUT | failure)) != 0) {
        source.ready |= k_writable;
        std::exchange(source.writer, Waker{}).wake();
      }
    }
  }
  if (signal_channel_readable) broadcast_pending_signals();
}

Result<std::uint32_t, IoError> Reactor::add_source(int descriptor) {
  std::size_t index = 0;
  while (index < sources_.size() && sources_[index].in_use) ++index;
  if (index == sources_.size()) sources_.emplace_back();
  IoStatus added =
      add_to_epoll(epoll_descriptor_, descriptor, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET,
                   index + k_first_source_token);
  if (!added.ok()) return Err{added.error()};
  sources_[index] = Source{};
  sources_[index].in_use = true;
  return static_cast<std::uint32_t>(index);
}

void Reactor::remove_source(std::uint32_t token, int descriptor) noexcept {
  (void)::epoll_ctl(epoll_descriptor_, EPOLL_CTL_DEL, descriptor, nullptr);
  sources_[token] = Source{};
}

bool Reactor::is_ready(std::uint32_t token, std::uint32_t interest) const noexcept {
  return (sources_[token].ready & interest) != 0;
}

void Reactor::clear_ready(std::uint32_t token, std::uint32_t interest) noexcept {
  sources_[token].ready &= ~interest;
}

void Reactor::set_waiter(std::uint32_t token, std::uint32_t interest, Waker waker) noexcept {
  Source& source = sources_[token];
  if ((interest & k_readable) != 0) source.reader = waker;
  if ((interest & k_writable) != 0) source.writer = waker;
}

}  // namespace tarvel
