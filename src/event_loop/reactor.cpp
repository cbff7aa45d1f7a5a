// The part of the reactor that is the same whichever poller the build uses: the table of
// registrations, their readiness and their waiters. The poller's own part is in
// reactor_epoll.cpp or reactor_poll.cpp.
#include "event_loop/reactor.h"

#include <unistd.h>

#include <cstdint>
#include <utility>

namespace tarvel {
namespace {

constexpr std::uint8_t bit(Interest interest) { return static_cast<std::uint8_t>(interest); }

}  // namespace

Reactor::Reactor(Reactor&& other) noexcept
    : wait_descriptor_(std::exchange(other.wait_descriptor_, Descriptor{-1})),
      wake_descriptor_(std::exchange(other.wake_descriptor_, Descriptor{-1})),
      sources_(std::move(other.sources_)) {}

Reactor::~Reactor() {
  if (wake_descriptor_.number >= 0) ::close(wake_descriptor_.number);
  if (wait_descriptor_.number >= 0) ::close(wait_descriptor_.number);
}

void Reactor::wake() const noexcept {
  // An eventfd takes exactly eight bytes, a pipe takes them like any others. A full pipe
  // already holds a wake-up that the next turn reads.
  const std::uint64_t one = 1;
  (void)!::write(wake_descriptor_.number, &one, sizeof one);
}

void Reactor::drain(Descriptor descriptor) noexcept {
  char sink[64];
  while (::read(descriptor.number, sink, sizeof sink) > 0) {
  }
}

void Reactor::mark_ready(Source& source, bool readable, bool writable) noexcept {
  if (readable) {
    source.ready |= bit(Interest::Readable);
    std::exchange(source.reader, Waker{}).wake();
  }
  if (writable) {
    source.ready |= bit(Interest::Writable);
    std::exchange(source.writer, Waker{}).wake();
  }
}

Result<ReactorToken, IoError> Reactor::add(Descriptor descriptor) {
  return register_source(descriptor, Source{});
}

Result<ReactorToken, IoError> Reactor::listen(Descriptor descriptor, Waker listener) {
  Source source;
  source.listener = listener;
  return register_source(descriptor, source);
}

void Reactor::remove(ReactorToken token) noexcept {
  const Source* source = sources_.find(token.slot);
  if (source == nullptr) return;
  forget(*source);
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
  (interest == Interest::Readable ? source->reader : source->writer) = waker;
}

}  // namespace tarvel
