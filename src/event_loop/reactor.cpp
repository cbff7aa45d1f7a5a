#include "event_loop/reactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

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

constexpr std::uint8_t bit(Interest interest) { return static_cast<std::uint8_t>(interest); }

void drain(Descriptor descriptor) noexcept {
  char sink[64];
  while (::read(descriptor.number, sink, sizeof sink) > 0) {
  }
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

Reactor::Reactor(Reactor&& other) noexcept
    : epoll_descriptor_(std::exchange(other.epoll_descriptor_, Descriptor{-1})),
      wake_descriptor_(std::exchange(other.wake_descriptor_, Descriptor{-1})),
      sources_(std::move(other.sources_)) {}

Reactor::~Reactor() {
  if (wake_descriptor_.number >= 0) ::close(wake_descriptor_.number);
  if (epoll_descriptor_.number >= 0) ::close(epoll_descriptor_.number);
}

void Reactor::wake() const noexcept {
  const std::uint64_t one = 1;
  (void)!::write(wake_descriptor_.number, &one, sizeof one);
}

void Reactor::turn(int timeout_milliseconds) {
  std::array<epoll_event, 32> events;
  const int count = ::epoll_wait(epoll_descriptor_.number, events.data(),
                                 static_cast<int>(events.size()), timeout_milliseconds);
  if (count < 0) {
    // A signal handler ran; whatever it wants seen is in a descriptor the next turn reads.
    if (errno == EINTR) return;
    raise_internal_fault("epoll_wait failed on the reactor's own descriptor");
  }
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
    if ((event.events & (EPOLLIN | EPOLLRDHUP | failure)) != 0) {
      source->ready |= bit(Interest::readable);
      std::exchange(source->reader, Waker{}).wake();
    }
    if ((event.events & (EPOLLOUT | failure)) != 0) {
      source->ready |= bit(Interest::writable);
      std::exchange(source->writer, Waker{}).wake();
    }
  }
  for (std::size_t i = 0; i < listener_count; ++i) listeners[i].wake();
}

Result<ReactorToken, IoError> Reactor::register_source(Descriptor descriptor, std::uint32_t events,
                                                       Source source) {
  source.descriptor = descriptor;
  const SlotHandle slot = sources_.insert(source);
  epoll_event event = {};
  event.events = events;
  event.data.u64 = to_data(slot);
  if (::epoll_ctl(epoll_descriptor_.number, EPOLL_CTL_ADD, descriptor.number, &event) == 0) {
    return ReactorToken{slot};
  }
  const IoError error = IoError::last_os_error();
  // epoll refuses what can never block, regular files and the null device among them: a
  // read or write on it always completes at once.
  if (Source* refused = sources_.find(slot);
      refused != nullptr && error.os_error() == EPERM && source.listener == Waker{}) {
    refused->always_ready = true;
    refused->ready = bit(Interest::readable) | bit(Interest::writable);
    return ReactorToken{slot};
  }
  sources_.erase(slot);
  return Err{error};
}

Result<ReactorToken, IoError> Reactor::add(Descriptor descriptor) {
  return register_source(descriptor, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, Source{});
}

Result<ReactorToken, IoError> Reactor::listen(Descriptor descriptor, Waker listener) {
  Source source;
  source.listener = listener;
  return register_source(descriptor, EPOLLIN, source);
}

void Reactor::remove(ReactorToken token) noexcept {
  const Source* source = sources_.find(token.slot);
  if (source == nullptr) return;
  if (!source->always_ready) {
    (void)::epoll_ctl(epoll_descriptor_.number, EPOLL_CTL_DEL, source->descriptor.number, nullptr);
  }
  sources_.erase(token.slot);
}

bool Reactor::contains(ReactorToken token) const noexcept {
  return sources_.find(token.slot) != nullptr;
}

bool Reactor::is_ready(ReactorToken token, Interest interest) const noexcept {
  const Source* source = sources_.find(token.slot);
  return source != nullptr && (source->ready & bit(interest)) != 0;
}

bool Reactor::is_always_ready(ReactorToken token) const noexcept {
  const Source* source = sources_.find(token.slot);
  return source != nullptr && source->always_ready;
}

void Reactor::clear_ready(ReactorToken token, Interest interest) noexcept {
  Source* source = sources_.find(token.slot);
  if (source != nullptr && !source->always_ready) {
    source->ready = static_cast<std::uint8_t>(source->ready & ~bit(interest));
  }
}

void Reactor::set_waiter(ReactorToken token, Interest interest, Waker waker) noexcept {
  Source* source = sources_.find(token.slot);
  if (source == nullptr) return;
  (interest == Interest::readable ? source->reader : source->writer) = waker;
}

}  // namespace tarvel
