// How long an operation that keeps finding its descriptor ready may run before the loop
// gets a turn.
//
// A read of /dev/zero or of a large file, or a write to a fast reader, never has to
// suspend, so without a limit it would never let the reactor collect the signal channel,
// nor the race poll the termination watcher. Every I/O operation (a descriptor stream's
// read or write, a readiness wait) that completes without suspending counts against a
// budget that each reactor turn renews; once it is spent the
// next operation yields: it wakes itself and returns pending once, so the loop runs a turn
// that does not block, and the race polls both contenders, before the operation goes on.
#pragma once

#include <cstdint>

namespace tarvel {

class Fairness {
 public:
  // Operations between two turns. Each moves at most one buffer (a command's own choice,
  // 128 KiB for `copy`), so this keeps a turn within a few hundred microseconds of the
  // last one while costing one epoll_wait per couple of megabytes.
  static constexpr std::uint32_t k_ready_operations = 16;

  [[nodiscard]] bool spent() const noexcept { return used_ >= k_ready_operations; }
  void count() noexcept { ++used_; }
  void renew() noexcept { used_ = 0; }

 private:
  std::uint32_t used_ = 0;
};

}  // namespace tarvel
