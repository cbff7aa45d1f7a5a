// How long to wait before trying again a call that the system refused for now and whose
// chance no readiness announces (a Unix listener with a full backlog): 1 ms, then twice the
// last wait, at most 50 ms apart, for as long as it takes.
//
// The first tries come quickly, since a backlog usually drains within milliseconds; later
// ones cost twenty calls a second, and room that comes is taken within 50 ms of it. There
// is no limit of its own: the waits are the loop's timers (event_loop/timers.h), which a
// command's deadline (with_timeout) or a termination signal cuts short.
#pragma once

#include <algorithm>
#include <chrono>

namespace tarvel {

class RetryBackoff {
 public:
  static constexpr std::chrono::milliseconds k_first{1};
  static constexpr std::chrono::milliseconds k_longest{50};

  // The wait before the next try; the one after it is twice as long, up to the longest.
  [[nodiscard]] std::chrono::milliseconds next() noexcept {
    const std::chrono::milliseconds wait = next_;
    next_ = std::min(next_ * 2, k_longest);
    return wait;
  }

 private:
  std::chrono::milliseconds next_ = k_first;
};

}  // namespace tarvel
