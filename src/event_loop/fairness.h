// How much an operation that keeps finding its descriptor ready may move before the loop
// gets a turn.
//
// A read of /dev/zero or of a large file, or a write to a fast reader, never has to
// suspend, so without a limit it would never let the reactor collect the signal channel,
// nor the race poll the termination watcher. Every I/O operation (a descriptor stream's
// read, write or splice, a readiness wait) that completes without suspending counts the
// bytes it moved against a budget that each reactor turn renews, and never less than a
// floor, so that operations that move little or nothing (a readiness wait, a connect) are
// bounded too; once it is spent the next operation yields: it wakes itself and returns
// pending once, so the loop runs a turn that does not block, and the race polls both
// contenders, before the operation goes on. The work between turns is then bounded by
// bytes, not by calls, which a buffer that has grown large would turn into gigabytes: so
// no single call moves more than `k_most_per_call`, whatever it is handed. Every site that
// counts or yields does it through `yields` and `count`, which also serve a poll made by
// hand (outside a loop, without a budget), where nothing yields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "event_loop/context.h"

namespace tarvel {

class Fairness {
 public:
  // The bytes moved between two turns: a couple of milliseconds of the slowest copies from
  // the page cache, while costing one reactor wait per couple of megabytes.
  static constexpr std::size_t k_turn_bytes = std::size_t{2} * 1024 * 1024;
  // What an operation weighs at least, whatever it moved: 16 of them between two turns.
  static constexpr std::size_t k_least_weight = std::size_t{128} * 1024;
  static constexpr std::uint32_t k_ready_operations = k_turn_bytes / k_least_weight;
  // The most one call may move; a larger buffer is handed over in calls of this size.
  static constexpr std::size_t k_most_per_call = std::size_t{1} * 1024 * 1024;

  // Before an operation that may complete at once: true when the budget is spent, after
  // waking the poller so that it is polled again once the loop has had its turn; the
  // operation then returns pending.
  [[nodiscard]] static bool yields(Context& cx) noexcept {
    if (cx.fairness == nullptr || !cx.fairness->spent()) return false;
    cx.waker.wake();
    return true;
  }
  // After an operation that completed without suspending, having moved `bytes`.
  static void count(Context& cx, std::size_t bytes = 0) noexcept {
    if (cx.fairness != nullptr) cx.fairness->used_ += std::max(bytes, k_least_weight);
  }

  [[nodiscard]] bool spent() const noexcept { return used_ >= k_turn_bytes; }
  void renew() noexcept { used_ = 0; }

 private:
  std::size_t used_ = 0;
};

}  // namespace tarvel
