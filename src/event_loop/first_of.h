// A race between two operations of a command: the first to complete decides.
//
// `first_of(a, b)` takes two pollables (tasks, reads, sleeps, anything with `poll(Context&)`,
// task.h) by value, so the temporaries a command writes inline are moved in and live as
// long as the race. Awaited, it completes with an `Either` that holds the winner's result;
// the other operation is destroyed then, at its suspension point, before the race completes,
// and so releases what it waited on (a sleep its timer, a task its coroutine frame and
// everything that coroutine frame awaited, a readiness wait its waiter) and never runs again. Each
// poll draws afresh from the context's random source which of the two is polled first, so neither
// can starve the other when both are ready at once: a tie goes to the draw, and the one drawn
// second is then not polled at all. The race adds no system call, descriptor or timer of its own.
// What a loser had already done stays done: a write that handed over part of its bytes
// before it lost does not take them back.
//
// It is a race of two contenders (race.h), as `all_of` (all_of.h) is of several. A race is
// polled until it completes, once; polling it after that is an internal fault, and
// so is reading the side of an `Either` that did not win.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "event_loop/context.h"
#include "event_loop/race.h"
#include "event_loop/task.h"

namespace tarvel {

// The result of one of two operations: of the first (`a` of `first_of(a, b)`) or the second.
// The two may be of one type; the side tells them apart.
template <class A, class B>
class [[nodiscard]] Either {
 public:
  [[nodiscard]] static Either of_first(A value) {
    return Either(std::in_place_index<0>, std::move(value));
  }
  [[nodiscard]] static Either of_second(B value) {
    return Either(std::in_place_index<1>, std::move(value));
  }

  [[nodiscard]] bool is_first() const noexcept { return state_.index() == 0; }
  [[nodiscard]] bool is_second() const noexcept { return state_.index() == 1; }
  [[nodiscard]] A& first() & { return held<0>(state_); }
  [[nodiscard]] const A& first() const& { return held<0>(state_); }
  [[nodiscard]] A&& first() && { return std::move(held<0>(state_)); }
  [[nodiscard]] B& second() & { return held<1>(state_); }
  [[nodiscard]] const B& second() const& { return held<1>(state_); }
  [[nodiscard]] B&& second() && { return std::move(held<1>(state_)); }

 private:
  template <std::size_t Index, class Value>
  Either(std::in_place_index_t<Index> side, Value&& value)
      : state_(side, std::forward<Value>(value)) {}

  template <std::size_t Index, class State>
  static auto& held(State& state) {
    auto* found = std::get_if<Index>(&state);
    if (found == nullptr) detail::losing_side_read();
    return *found;
  }

  std::variant<A, B> state_;
};

template <Pollable A, Pollable B>
class [[nodiscard]] FirstOf {
 public:
  using Output = Either<PollResult<A>, PollResult<B>>;

  FirstOf(A a, B b) : contenders_(std::move(a), std::move(b)) {}

  Poll<Output> poll(Context& cx) {
    if (!contenders_.any_left()) detail::finished_race_polled();
    Poll<Output> output;
    contenders_.poll(cx, [&](auto index, auto&& won) {
      if constexpr (decltype(index)::value == 0) {
        output.emplace(Output::of_first(std::forward<decltype(won)>(won)));
      } else {
        output.emplace(Output::of_second(std::forward<decltype(won)>(won)));
      }
      // Both go before the race completes: the loser at its suspension point, the winner
      // because it has nothing more to give.
      contenders_.release_all();
      return true;
    });
    return output;
  }

 private:
  Contenders<A, B> contenders_;
};

template <Pollable A, Pollable B>
[[nodiscard]] FirstOf<A, B> first_of(A a, B b) {
  return FirstOf<A, B>(std::move(a), std::move(b));
}

}  // namespace tarvel
