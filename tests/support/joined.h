// Two operations polled together until both complete, for a test that plays both sides of a
// conversation in one loop (a client and the server it talks to).
#pragma once

#include <optional>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/task.h"

namespace tarvel::testing {

template <Pollable A, Pollable B>
class Joined {
 public:
  Joined(A a, B b) : a_(std::move(a)), b_(std::move(b)) {}

  Poll<std::pair<PollResult<A>, PollResult<B>>> poll(Context& cx) {
    if (!a_done_) a_done_ = a_.poll(cx);
    if (!b_done_) b_done_ = b_.poll(cx);
    if (!a_done_ || !b_done_) return std::nullopt;
    return std::pair<PollResult<A>, PollResult<B>>(std::move(*a_done_), std::move(*b_done_));
  }

 private:
  A a_;
  B b_;
  std::optional<PollResult<A>> a_done_;
  std::optional<PollResult<B>> b_done_;
};

template <Pollable A, Pollable B>
[[nodiscard]] Joined<A, B> joined(A a, B b) {
  return Joined<A, B>(std::move(a), std::move(b));
}

}  // namespace tarvel::testing
