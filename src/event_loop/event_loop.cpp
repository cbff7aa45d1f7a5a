/*
 * Builds a loop on a reactor that already watches the signal channel, and keeps the global pointer
 * by which the running loop is found while a RunningScope lives.
 */
#include "event_loop/event_loop.h"

#include "event_loop/signal_facility.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

constinit EventLoop* g_running = nullptr;

}  // namespace

Result<EventLoop, IoError> EventLoop::build() {
  Result<Reactor, IoError> reactor = Reactor::create();
  if (!reactor.ok()) return Err{reactor.error()};
  IoStatus watched = reactor.value().watch_signal_channel(signal_channel_read_end());
  if (!watched.ok())
    raise_internal_fault("could not watch the signal wake-up channel: " + watched.error().text());
  return EventLoop(std::move(reactor).value());
}

EventLoop* EventLoop::running() noexcept { return g_running; }

EventLoop::RunningScope::RunningScope(EventLoop& loop) : previous_(g_running) {
  // A throw here skips this scope's destructor, so the outer loop stays registered; past this
  // check previous_ is null.
  if (previous_ != nullptr) raise_internal_fault("an event loop was started inside a running one");
  g_running = &loop;
}

EventLoop::RunningScope::~RunningScope() { g_running = previous_; }

}  // namespace tarvel
