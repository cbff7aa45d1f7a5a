// Event loops for tests, built as the program builds its own.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "event_loop/event_loop.h"
#include "event_loop/reactor.h"

namespace tarvel::testing {

// A reactor for a loop under test; a machine that cannot make one fails the test loudly.
inline Reactor make_reactor() {
  Result<Reactor, IoError> reactor = Reactor::create();
  if (!reactor.ok()) throw std::runtime_error("no reactor: " + reactor.error().text());
  return std::move(reactor).value();
}

}  // namespace tarvel::testing
