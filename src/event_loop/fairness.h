// How long an operation that keeps finding its descriptor ready may run before the loop
// gets a turn.
//
// A read of /dev/zero or of a large file, or a write to a fast reader, never has to
// suspend, so without a limit it would never let the reactor collect the signal channel,
// nor the race poll the termination watcher. Every I/O operation (a descriptor stream's
// read, write or splice, a readiness wait) that completes without suspending counts against
// a budget that each reactor turn renews; once it is spent the next operation yields: it
// wakes itself and returns pending once, so the loop runs a turn that does not block, and
// the race polls both contenders, before the operation goes on. Every site that counts or
// yields does it through `yields` and `count`, which also serve a poll made by hand
// (outside a loop, without a budget), where nothing yields.
#pragma once

#include <cstdint>

#include "event_loop/context.h"

namespace tarvel {

class Fairness {
 public:
  // Operations between two turns. Each moves at most one buffer (a command's own choice,
  // 128 KiB for `copy`), so this keeps a turn within a few hundred microseconds of the
  // last one while costing one reactor wait per couple of megabytes.
  static constexpr std::uint32_t k_ready_operations = 16;

  // Before an operation that may complete at once: true when the budget is spent, after
  // waking the poller so that it is polled again once the loop has had its turn; the
  // operation then returns pending.
  [[nodiscard]] static bool yields(Context& cx) noexcept {
    if (cx.fairness == nullptr || !cx.fairness->spent()) return false;
    cx.waker.wake();
    return true;
  }
  // After an operation that completed without suspending.
  static void count(Context& cx) noexcept {
    if (cx.fairness != nullptr) ++cx.fairness->used_;
  }

  [[nodiscard]] bool spent() const noexcept { return used_ >= k_ready_operations; }
  void renew() noexcept { used_ = 0; }

 private:
  std::uint32_t used_ = 0;
};

}  // namespace tarvel
