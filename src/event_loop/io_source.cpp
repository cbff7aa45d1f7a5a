/*
 * Ties a descriptor's registration to the life of a movable object and makes the readiness that
 * the reactor remembers awaitable. A source removes its token from the reactor when it ends; its
 * waits copy the token and the reactor's address, so the reactor must outlive both. A pending wait
 * leaves its poller's waker with the reactor.
 */
#include "event_loop/io_source.h"

#include <utility>

#include "event_loop/fairness.h"
#include "io/internal_fault.h"

namespace tarvel {

Poll<Result<IoSource, IoError>> IoSource::Watch::poll(Context& cx) {
  return watch_now(cx, descriptor_);
}

Result<IoSource, IoError> IoSource::watch_now(Context& cx, Descriptor descriptor) {
  if (cx.reactor == nullptr) {
    raise_internal_fault("a descriptor was watched outside a running event loop");
  }
  Result<ReactorToken, IoError> token = cx.reactor->add(descriptor);
  if (!token.ok()) return Err{token.error()};
  return IoSource(*cx.reactor, descriptor, token.value());
}

// Only the null reactor marks the source as moved from; its copied token stays behind but is no
// longer used.
IoSource::IoSource(IoSource&& other) noexcept
    : reactor_(std::exchange(other.reactor_, nullptr)),
      descriptor_(other.descriptor_),
      token_(other.token_) {}

IoSource& IoSource::operator=(IoSource&& other) noexcept {
  // Without this check a self-move would remove the registration and keep its dead token.
  if (this != &other) {
    if (reactor_ != nullptr) reactor_->remove(token_);
    reactor_ = std::exchange(other.reactor_, nullptr);
    descriptor_ = other.descriptor_;
    token_ = other.token_;
  }
  return *this;
}

IoSource::~IoSource() {
  if (reactor_ != nullptr) reactor_->remove(token_);
}

IoSource::Wait IoSource::wait(Interest interest) const {
  if (reactor_ == nullptr) raise_internal_fault("a wait on a moved-from descriptor source");
  return Wait(*reactor_, token_, interest);
}

bool IoSource::always_ready() const noexcept {
  return reactor_ != nullptr && reactor_->is_always_ready(token_);
}

void IoSource::clear(Interest interest) noexcept {
  if (reactor_ != nullptr) reactor_->clear_ready(token_, interest);
}

// Takes over the duty to deregister, so the old wait's destructor leaves the waiter in place.
IoSource::Wait::Wait(Wait&& other) noexcept
    : reactor_(other.reactor_),
      token_(other.token_),
      interest_(other.interest_),
      registered_(std::exchange(other.registered_, false)) {}

IoSource::Wait::~Wait() {
  // A stale token changes nothing, so a wait that outlived its source ends quietly.
  if (registered_) reactor_->set_waiter(token_, interest_, Waker{});
}

Poll<Ready> IoSource::Wait::poll(Context& cx) {
  if (!reactor_->contains(token_)) raise_internal_fault("a wait was polled after its source ended");
  if (reactor_->is_ready(token_, interest_)) {
    // A descriptor that is always ready would otherwise keep its waiter from ever yielding.
    if (Fairness::yields(cx)) return std::nullopt;
    // Counted at the floor of 128 KiB, so sixteen ready waits spend the 2 MiB budget.
    Fairness::count(cx);
    if (registered_) reactor_->set_waiter(token_, interest_, Waker{});
    registered_ = false;
    return Ready{};
  }
  // Set again on every pending poll, so the waker is that of the latest context.
  reactor_->set_waiter(token_, interest_, cx.waker);
  registered_ = true;
  return std::nullopt;
}

}  // namespace tarvel
