#include "event_loop/io_source.h"

#include <utility>

#include "event_loop/event_loop.h"
#include "event_loop/reactor.h"
#include "io/internal_fault.h"

namespace tarvel {

Result<IoSource, IoError> IoSource::watch(int descriptor) {
  EventLoop* loop = EventLoop::running();
  if (loop == nullptr)
    raise_internal_fault("a descriptor was watched outside the running event loop");
  Result<std::uint32_t, IoError> token = loop->reactor().add_source(descriptor);
  if (!token.ok()) return Err{token.error()};
  return IoSource(loop->reactor(), descriptor, token.value());
}

IoSource::IoSource(IoSource&& other) noexcept
    : reactor_(std::exchange(other.reactor_, nullptr)),
      descriptor_(other.descriptor_),
      token_(other.token_) {}

IoSource::~IoSource() {
  if (reactor_ != nullptr) reactor_->remove_source(token_, descriptor_);
}

IoSource::Wait IoSource::readable() noexcept { return Wait(*this, k_readable); }
IoSource::Wait IoSource::writable() noexcept { return Wait(*this, k_writable); }

void IoSource::clear(std::uint32_t interest) noexcept { reactor_->clear_ready(token_, interest); }

IoSource::Wait::Wait(Wait&& other) noexcept
    : source_(std::exchange(other.source_, nullptr)),
      interest_(other.interest_),
      registered_(std::exchange(other.registered_, false)) {}

IoSource::Wait::~Wait() {
  if (registered_ && source_ != nullptr && source_->reactor_ != nullptr) {
    source_->reactor_->set_waiter(source_->token_, interest_, Waker{});
  }
}

Poll<Ready> IoSource::Wait::poll(Context& cx) {
  Reactor& reactor = *source_->reactor_;
  if (reactor.is_ready(source_->token_, interest_)) {
    if (registered_) reactor.set_waiter(source_->token_, interest_, Waker{});
    registered_ = false;
    return Ready{};
  }
  reactor.set_waiter(source_->token_, interest_, cx.waker);
  registered_ = true;
  return std::nullopt;
}

}  // namespace tarvel
