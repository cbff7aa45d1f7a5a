// Several operations of a command at once, all of them needed.
//
// `all_of(a, b, ...)` takes two or more pollables by value, as `first_of` does (first_of.h),
// and polls them side by side (race.h: each poll starts at a drawn one, so none starves
// another). Awaited, it completes once every one has, with every result in the order the
// operations were given. A result that says it failed (one whose `ok()` is false: an
// `IoStatus`, a `Result` holding its error) ends it at once instead: the operations still
// running are destroyed at their suspension points, as a race destroys its loser, and it
// completes with the results it has, the failure's among them, and `failed` naming the
// operation that failed. What an operation cut short had done stays done (a write that had
// handed over part of its bytes does not take them back).
//
//   auto both = co_await all_of(child.end(), context.write(input, bytes));
//   if (!both.ok()) ...  // both.failed says which
//   const ExitStatus& status = std::get<0>(both.results)->value();
#pragma once

#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/race.h"
#include "event_loop/task.h"

namespace tarvel {

template <class... R>
struct AllResults {
  // Each result once its operation has completed: all of them unless one failed.
  std::tuple<std::optional<R>...> results;
  // The operation whose result failed, counting from 0.
  std::optional<std::size_t> failed;

  [[nodiscard]] bool ok() const noexcept { return !failed.has_value(); }
};

namespace detail {
template <class R>
[[nodiscard]] bool failed_result(const R& result) {
  if constexpr (requires { static_cast<bool>(result.ok()); }) {
    return !result.ok();
  } else {
    return false;
  }
}
}  // namespace detail

template <Pollable... Ps>
class [[nodiscard]] AllOf {
 public:
  using Output = AllResults<PollResult<Ps>...>;

  explicit AllOf(Ps... operations) : contenders_(std::move(operations)...) {}

  Poll<Output> poll(Context& cx) {
    if (done_) detail::finished_race_polled();
    const bool ended = contenders_.poll(cx, [&](auto index, auto&& result) {
      constexpr std::size_t k_index = decltype(index)::value;
      const bool failure = detail::failed_result(result);
      std::get<k_index>(output_.results).emplace(std::forward<decltype(result)>(result));
      ++completed_;
      if (failure) {
        output_.failed = k_index;
        contenders_.release_all();
        return true;
      }
      if (completed_ < sizeof...(Ps)) return false;
      contenders_.release_all();
      return true;
    });
    if (!ended) return std::nullopt;
    done_ = true;
    return std::move(output_);
  }

 private:
  Contenders<Ps...> contenders_;
  Output output_;
  std::size_t completed_ = 0;
  bool done_ = false;
};

template <Pollable... Ps>
[[nodiscard]] AllOf<Ps...> all_of(Ps... operations) {
  return AllOf<Ps...>(std::move(operations)...);
}

}  // namespace tarvel
