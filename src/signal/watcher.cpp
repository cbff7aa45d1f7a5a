#include "signal/watcher.h"

#include <utility>

#include "signal/termination_signals.h"

namespace tarvel {

Result<Watcher, IoError> Watcher::install(SignalFacility& signals) {
  Result<SignalStream, IoError> interrupt = signals.open_signal_stream(k_watched_signals[0].number);
  if (!interrupt.ok()) return Err{interrupt.error()};
  Result<SignalStream, IoError> terminate = signals.open_signal_stream(k_watched_signals[1].number);
  if (!terminate.ok()) return Err{terminate.error()};
  Result<SignalStream, IoError> hangup = signals.open_signal_stream(k_watched_signals[2].number);
  if (!hangup.ok()) return Err{hangup.error()};
  // A parent that blocked them (a thread that forks with them blocked) would otherwise keep
  // every one from being delivered, and a cancelled run would end as a success. Only now,
  // with every handler in place: one pending all along is delivered at once, to a handler.
  unblock_termination_signals();
  return Watcher(std::move(interrupt).value(), std::move(terminate).value(),
                 std::move(hangup).value());
}

Watcher::Watcher(SignalStream interrupt, SignalStream terminate, SignalStream hangup) noexcept {
  streams_[0].emplace(std::move(interrupt));
  streams_[1].emplace(std::move(terminate));
  streams_[2].emplace(std::move(hangup));
}

Watcher::~Watcher() {
  for (auto& stream : streams_) stream.reset();
}

Caught::~Caught() { release(); }

void Caught::release() noexcept {
  for (auto& wait : waits_) wait.reset();
  watcher_.reset();
}

Poll<const char*> Caught::poll(Context& cx) {
  if (!watcher_) raise_internal_fault("a finished signal wait was polled");
  const std::uint32_t start = cx.random->index_below(3);
  for (std::uint32_t step = 0; step < 3; ++step) {
    const std::uint32_t branch = (start + step) % 3;
    std::optional<SignalWait>& wait = waits_[branch];
    if (!wait) wait.emplace(watcher_->streams_[branch]->wait());
    if (wait->poll(cx)) {
      release();
      return k_watched_signals[branch].name;
    }
  }
  return std::nullopt;
}

Task<TerminationOutcome> termination() {
  Context& cx = co_await current_context();
  if (cx.signals == nullptr) {
    raise_internal_fault("the termination watcher was started outside a running event loop");
  }
  Result<Watcher, IoError> watcher = Watcher::install(*cx.signals);
  if (!watcher.ok()) co_return Err{watcher.error()};
  const char* name = co_await caught(std::move(watcher).value());
  co_return name;
}

}  // namespace tarvel
