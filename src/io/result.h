// Small value types for operations that either succeed or hand back an error value.
//
// `Result<T, E>` holds exactly one of a value and an error; `IoStatus` is the result of an
// operation that yields nothing on success. Both are [[nodiscard]] so that a failure can
// only be dropped on purpose, with a visible cast. Reading the side that is not held is an
// internal fault, never undefined behaviour.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "io/internal_fault.h"
#include "io/io_error.h"

namespace tarvel {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class E>
inline constexpr bool is_err = false;
template <class E>
inline constexpr bool is_err<Err<E>> = true;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  // Anything that converts to the value converts to the result, so a value of a type the
  // value type is made from (a verdict for a command's completion) needs no spelled-out step.
  template <class U>
  requires(!std::is_same_v<std::remove_cvref_t<U>, T> && !is_err<std::remove_cvref_t<U>> &&
           std::is_convertible_v<U&&, T>) Result(U&& value)  // NOLINT: implicit by design
      : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Err<E> err) : state_(std::in_place_index<1>, std::move(err.error)) {}  // NOLINT
  // An error of a type the error type is made from (a `SystemError` for a `Failure`) is
  // passed on as it is, with no step spelled out.
  template <class F>
  requires(!std::is_same_v<F, E> && std::is_convertible_v<F&&, E>) Result(Err<F> err)  // NOLINT
      : state_(std::in_place_index<1>, E(std::move(err.error))) {}

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  [[nodiscard]] T& value() & { return held<0>(state_); }
  [[nodiscard]] const T& value() const& { return held<0>(state_); }
  [[nodiscard]] T&& value() && { return std::move(held<0>(state_)); }
  [[nodiscard]] E& error() & { return held<1>(state_); }
  [[nodiscard]] const E& error() const& { return held<1>(state_); }
  [[nodiscard]] E&& error() && { return std::move(held<1>(state_)); }

 private:
  template <std::size_t Index, class State>
  static auto& held(State& state) {
    auto* found = std::get_if<Index>(&state);
    if (found == nullptr) {
      raise_internal_fault(Index == 0 ? "the value of a failed result was read"
                                      : "the error of a successful result was read");
    }
    return *found;
  }

  std::variant<T, E> state_;
};

class [[nodiscard]] IoStatus {
 public:
  IoStatus() noexcept = default;
  IoStatus(IoError error) noexcept : error_(error) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const noexcept { return !error_.has_value(); }
  [[nodiscard]] const IoError& error() const {
    if (!error_) raise_internal_fault("the error of a successful status was read");
    return *error_;
  }

 private:
  std::optional<IoError> error_;
};

}  // namespace tarvel
