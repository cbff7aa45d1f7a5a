#include "event_loop/first_of.h"

#include "io/internal_fault.h"

namespace tarvel::detail {

std::uint32_t first_contender(Context& cx) {
  // Drawn on every poll, not once: with a fixed order the second could wait for ever behind
  // a first that is always ready.
  if (cx.random == nullptr) raise_internal_fault("a race was polled without a random source");
  return cx.random->index_below(2);
}

void finished_race_polled() { raise_internal_fault("a finished race was polled"); }

void losing_side_read() { raise_internal_fault("the result of the side that lost was read"); }

}  // namespace tarvel::detail
