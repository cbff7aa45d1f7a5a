#include "event_loop/race.h"

#include "event_loop/task_scope.h"
#include "io/internal_fault.h"

namespace tarvel::detail {

std::uint32_t first_contender(Context& cx, std::uint32_t contenders) {
  // Drawn on every poll, not once: with a fixed order a later one could wait for ever behind
  // an earlier one that is always ready.
  if (cx.random == nullptr) raise_internal_fault("a race was polled without a random source");
  return cx.random->index_below(contenders);
}

void finished_race_polled() { raise_internal_fault("a finished race was polled"); }

void losing_side_read() { raise_internal_fault("the result of the side that lost was read"); }

void spawned_outside_a_loop() {
  raise_internal_fault("a task was spawned outside a running event loop");
}

}  // namespace tarvel::detail
