// One operation and its error in one line, for a coroutine that completes with a `Result`
// whose error is a `Failure` (a command, or a helper of one):
//
//   TARVEL_TRY(OwnedDescriptor file, co_await context.open(path, OpenFor::read));
//   TARVEL_CHECK(co_await out.write(line));
//
// `TARVEL_TRY` declares the variable with the operation's value; `TARVEL_CHECK` takes an
// `IoStatus`, or a result whose value is not needed. On an error the coroutine completes
// with it as a `Failure` (a command's `Rejection`, command/command_arguments.h, as itself): a
// `SystemError` names its operation and subject, an `IoError` is its text. An error that names
// nothing yet gets its name from what follows the operation: an operation and a subject,
// `TARVEL_TRY(std::size_t got, co_await context.read(socket, buffer), "read the reply from",
// path)`, or anything that makes a failure of the error.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "io/failure.h"
#include "io/result.h"
#include "io/system_error.h"

namespace tarvel {

[[nodiscard]] inline Failure failure_of(Failure&& failure) { return std::move(failure); }
[[nodiscard]] inline Failure failure_of(const IoError& error) { return error; }
[[nodiscard]] inline Failure failure_of(const SystemError& error) { return error; }
[[nodiscard]] inline Failure failure_of(const IoError& error, StaticText operation,
                                        std::string_view subject) {
  return SystemError(operation, subject, error);
}
template <class Error, class Make>
requires std::is_invocable_v<Make&, Error&&>
[[nodiscard]] Failure failure_of(Error&& error, Make&& make) {
  return failure_of(make(std::forward<Error>(error)));
}

// What the coroutine completes with for a failure. An error that is a completion of its own
// (a command's `Rejection`) has a `failure_of` and a `passed_on` that give it as it is.
[[nodiscard]] inline Err<Failure> passed_on(Failure&& failure) { return {std::move(failure)}; }

}  // namespace tarvel

#define TARVEL_TRY_JOIN_(a, b) a##b
#define TARVEL_TRY_NAME_(line) TARVEL_TRY_JOIN_(tarvel_tried_, line)

#define TARVEL_TRY(declaration, ...) \
  TARVEL_TRY_AT_(TARVEL_TRY_NAME_(__LINE__), declaration, __VA_ARGS__)
#define TARVEL_TRY_AT_(name, declaration, operation, ...)                          \
  auto name = (operation);                                                         \
  if (!name.ok())                                                                  \
    co_return ::tarvel::passed_on(                                                 \
        ::tarvel::failure_of(std::move(name).error() __VA_OPT__(, ) __VA_ARGS__)); \
  declaration = std::move(name).value()

#define TARVEL_CHECK(...) TARVEL_CHECK_AT_(TARVEL_TRY_NAME_(__LINE__), __VA_ARGS__)
#define TARVEL_CHECK_AT_(name, operation, ...) \
  if (auto name = (operation); !name.ok())     \
  co_return ::tarvel::passed_on(               \
      ::tarvel::failure_of(std::move(name).error() __VA_OPT__(, ) __VA_ARGS__))
