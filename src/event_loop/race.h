// What every race of a command and of the frame is made of: contenders polled in an order
// drawn afresh on each poll.
//
// `Contenders<Ps...>` holds the operations of a race (first_of.h, all_of.h, with_timeout.h,
// and the frame's race between the command and the termination watcher). Each poll draws
// from the context's random source which one is visited first, uniformly among them all,
// and goes on round from there, so none can starve another when several are ready at once;
// one that has finished or been released is skipped. The race decides what a completion
// means: `poll` hands each result to it, and stops visiting as soon as it says the race is
// decided, so the contenders after it are not polled in that poll at all. A released
// contender is destroyed at its suspension point, and so lets go of what it waited on (a
// sleep its timer, a task its frame). Nothing here adds a system call, descriptor or timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/task.h"

namespace tarvel {

namespace detail {
// Where this poll's visit starts: below `contenders`, drawn from the context's random source.
[[nodiscard]] std::uint32_t first_contender(Context& cx, std::uint32_t contenders);
[[noreturn]] void finished_race_polled();
[[noreturn]] void losing_side_read();
}  // namespace detail

template <Pollable... Ps>
class Contenders {
 public:
  static constexpr std::size_t k_count = sizeof...(Ps);
  static_assert(k_count >= 2, "a race takes two operations or more");

  explicit Contenders(Ps... operations) : operations_(std::move(operations)...) {}
  Contenders(Contenders&&) noexcept((std::is_nothrow_move_constructible_v<Ps> && ...)) = default;
  Contenders& operator=(Contenders&&) = delete;
  Contenders(const Contenders&) = delete;
  Contenders& operator=(const Contenders&) = delete;
  ~Contenders() = default;

  // Visits the contenders still in the race from this poll's drawn start. `on_result(index,
  // result)`, with the index as a `std::integral_constant`, is called for each that completes
  // and returns true when that decides the race (it then releases what it no longer needs,
  // usually all of them); one that completes without deciding is released at once, and
  // skipped from then on. Returns whether the race was decided.
  template <class OnResult>
  bool poll(Context& cx, OnResult&& on_result) {
    const std::uint32_t start = detail::first_contender(cx, static_cast<std::uint32_t>(k_count));
    for (std::size_t step = 0; step < k_count; ++step) {
      if (visit(cx, (start + step) % k_count, on_result, std::index_sequence_for<Ps...>{}))
        return true;
    }
    return false;
  }

  // Whether any contender is still in the race.
  [[nodiscard]] bool any_left() const noexcept {
    return std::apply([](const auto&... held) { return (held.has_value() || ...); }, operations_);
  }

  void release_all() noexcept {
    std::apply([](auto&... held) { (held.reset(), ...); }, operations_);
  }
  template <std::size_t Index>
  void release() noexcept {
    std::get<Index>(operations_).reset();
  }

 private:
  template <class OnResult, std::size_t... Index>
  bool visit(Context& cx, std::size_t chosen, OnResult& on_result, std::index_sequence<Index...>) {
    bool decided = false;
    ((Index == chosen ? void(decided = visit_one<Index>(cx, on_result)) : void()), ...);
    return decided;
  }

  template <std::size_t Index, class OnResult>
  bool visit_one(Context& cx, OnResult& on_result) {
    auto& held = std::get<Index>(operations_);
    if (!held) return false;
    auto result = held->poll(cx);
    if (!result) return false;
    if (on_result(std::integral_constant<std::size_t, Index>{}, std::move(*result))) return true;
    // Finished without deciding: it has nothing more to give, and is never polled again.
    held.reset();
    return false;
  }

  std::tuple<std::optional<Ps>...> operations_;
};

}  // namespace tarvel
