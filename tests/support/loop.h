// Event loops for tests, built as the program builds its own.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "event_loop/event_loop.h"
#include "event_loop/reactor.h"
#include "event_loop/timers.h"
#include "support/event_loop_fakes.h"

namespace tarvel::testing {

// A reactor for a loop under test; a machine that cannot make one fails the test loudly.
inline Reactor make_reactor() {
  Result<Reactor, IoError> reactor = Reactor::create();
  if (!reactor.ok()) throw std::runtime_error("no reactor: " + reactor.error().text());
  return std::move(reactor).value();
}

// A context for polling by hand with what a loop's turn hands out: a real reactor and
// timers, a random source the test fixes, and a count of the wake-ups.
struct HandContext {
  Reactor reactor = make_reactor();
  Timers timers;
  ScriptedRandom random;
  ManualContext manual{random};

  HandContext() {
    manual.cx.reactor = &reactor;
    manual.cx.timers = &timers;
  }
  HandContext(const HandContext&) = delete;
  HandContext& operator=(const HandContext&) = delete;

  Context& cx() noexcept { return manual.cx; }
  // One turn of the loop, as long as the earliest timer asks (none: no wait at all).
  void turn() {
    reactor.turn(timers.empty() ? 0 : timers.timeout_milliseconds(Timers::Clock::now()));
    timers.fire_due(Timers::Clock::now());
  }
};

}  // namespace tarvel::testing
