// An operation with a deadline: `with_timeout(operation, duration)` is `first_of` of the
// operation and a `Sleep` of that duration (first_of.h, timers.h); `with_deadline(operation,
// time_point)` the same with a sleep until a point on the monotonic clock, so a command
// that gives several steps one deadline does not compute what is left by hand.
//
// Awaited, it completes with the operation's result, or with `TimedOut` once the duration
// has passed on the monotonic clock first; the loser is destroyed at its suspension point
// either way (an operation cut short releases what it waited on, a sleep that lost its
// timer). The deadline is kept by the loop's timers like any sleep's, so the wait costs no
// descriptor and no system call beyond the reactor turn's timeout; the duration counts from
// the first poll. When the operation completes in the same poll as the deadline passes, the
// race's draw decides. The operation is taken by value, so a temporary written inline
// (`co_await with_timeout(context.read(descriptor, buffer), 2s)`) lives as long as the wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/first_of.h"
#include "event_loop/task.h"
#include "event_loop/timers.h"
#include "io/result.h"

namespace tarvel {

// The deadline passed before the operation completed.
struct TimedOut {
  // The duration that was given; for a deadline, the time that was left to it when the
  // wait was made.
  std::chrono::nanoseconds after;
};

template <Pollable P>
class [[nodiscard]] WithTimeout {
 public:
  using Output = Result<PollResult<P>, TimedOut>;

  WithTimeout(P operation, std::chrono::nanoseconds duration)
      : race_(std::move(operation), Sleep(duration)), duration_(duration) {}
  WithTimeout(P operation, Timers::Clock::time_point deadline)
      : race_(std::move(operation), Sleep::until(deadline)),
        duration_(std::max(deadline - Timers::Clock::now(), Timers::Clock::duration::zero())) {}

  Poll<Output> poll(Context& cx) {
    Poll<Either<PollResult<P>, Rested>> outcome = race_.poll(cx);
    if (!outcome) return std::nullopt;
    if (outcome->is_second()) return Output(Err{TimedOut{duration_}});
    return Output(std::move(*outcome).first());
  }

 private:
  FirstOf<P, Sleep> race_;
  std::chrono::nanoseconds duration_;
};

template <Pollable P>
[[nodiscard]] WithTimeout<P> with_timeout(P operation, std::chrono::nanoseconds duration) {
  return WithTimeout<P>(std::move(operation), duration);
}

// The same with a deadline on the monotonic clock, which may have passed already (the
// operation still gets its first poll, and the draw decides a tie).
template <Pollable P>
[[nodiscard]] WithTimeout<P> with_deadline(P operation, Timers::Clock::time_point deadline) {
  return WithTimeout<P>(std::move(operation), deadline);
}

}  // namespace tarvel
