// How long to wait before trying again a call that the system refused for now and whose
// chance no readiness announces (a Unix listener with a full backlog, a FIFO without a
// reader): the first wait, then twice the last one, at most the longest apart, for as long
// as it takes.
//
// The first tries come quickly, since what blocks them usually clears within milliseconds;
// later ones cost a few calls a second, and a chance that comes is taken within the longest
// wait of it. There is no limit of its own: the waits are the loop's timers (timers.h),
// which a command's deadline (with_timeout) or a termination signal cuts short.
#pragma once

#include <algorithm>
#include <chrono>

namespace tarvel {

class RetryBackoff {
 public:
  constexpr RetryBackoff(std::chrono::milliseconds first,
                         std::chrono::milliseconds longest) noexcept
      : next_(first), longest_(longest) {}

  // The wait before the next try; the one after it is twice as long, up to the longest.
  [[nodiscard]] std::chrono::milliseconds next() noexcept {
    const std::chrono::milliseconds wait = next_;
    next_ = std::min(next_ * 2, longest_);
    return wait;
  }

 private:
  std::chrono::milliseconds next_;
  std::chrono::milliseconds longest_;
};

}  // namespace tarvel
