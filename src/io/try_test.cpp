/*
 * Runs one coroutine through the forms of the try and check macros on an event loop and compares
 * the text of what it completes with. A step that succeeds adds a known number to a sum; the one
 * chosen to fail ends the coroutine with its error turned into a `Failure`, whose rendered chain
 * shows whether any context was added. A `Rejection` takes another way: it comes out as the task's
 * value.
 */
#include "io/try.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "command/command_arguments.h"
#include "event_loop/event_loop.h"
#include "event_loop/task.h"
#include "support/expected_texts.h"
#include "support/loop.h"

namespace tarvel {
namespace {

using Outcome = Result<std::string, Failure>;

Result<int, IoError> io_result(bool ok) {
  if (ok) return 7;
  return Err{IoError::from_os_error(ENOENT)};
}
Result<int, SystemError> system_result(bool ok) {
  if (ok) return 8;
  return Err{SystemError("open", "a\nb", IoError::from_os_error(ENOENT))};
}
IoStatus status(bool ok) { return ok ? IoStatus{} : IoStatus(IoError::from_os_error(EIO)); }

// Each form, with the one step of `failing` that fails; the others succeed.
Task<Outcome> steps(int failing) {
  TARVEL_TRY(const int plain, io_result(failing != 1));
  // The operation and the name become context around the bare I/O error; the escape byte in the
  // name has to come out as the four characters \x1b.
  TARVEL_TRY(const int named, io_result(failing != 2), "read", "in\x1b");
  TARVEL_TRY(const int system, system_result(failing != 3));
  TARVEL_CHECK(status(failing != 4));
  TARVEL_CHECK(status(failing != 5), [](const IoError& error) {
    return SystemError::on_stream("write", "standard error", error);
  });
  int assigned = 0;
  TARVEL_TRY(assigned, io_result(failing != 6));
  co_return std::to_string(plain + named + system + assigned);
}

// No step has the number 0, so `failing` 0 lets them all succeed.
std::string outcome_of(int failing) {
  EventLoop loop(testing::make_reactor());
  Task<Outcome> task = steps(failing);
  Outcome outcome = loop.block_on(task);
  return outcome.ok() ? "ok " + outcome.value() : outcome.error().render_chain();
}

TEST(Try, PassesOnTheValueOrCompletesWithTheErrorAsAFailure) {
  const std::string enoent = testing::c_library_error_text(ENOENT);
  const std::string eio = testing::c_library_error_text(EIO);
  // 7 + 7 + 8 + 7, the values of steps 1, 2, 3 and 6.
  EXPECT_EQ(outcome_of(0), "ok 29");
  EXPECT_EQ(outcome_of(1), enoent) << "a bare error is its text";
  EXPECT_EQ(outcome_of(2), "could not read 'in\\x1b': " + enoent) << "named where it is passed on";
  EXPECT_EQ(outcome_of(3), "could not open 'a\\x0ab': " + enoent);
  EXPECT_EQ(outcome_of(4), eio);
  EXPECT_EQ(outcome_of(5), "could not write standard error: " + eio);
  EXPECT_EQ(outcome_of(6), enoent) << "into a variable declared before";
}

// A command's rejection is a completion of its own, not a failure: it goes through as it is.
Task<Result<Rejection, Failure>> rejected() {
  const auto read = []() -> Result<int, Rejection> { return Err{Rejection("bad value\n")}; };
  // `read` always rejects, so the task completes here and the number's text below is not produced.
  TARVEL_TRY(const int never, read());
  co_return Rejection(std::to_string(never));
}

TEST(Try, PassesARejectionOnAsItIs) {
  EventLoop loop(testing::make_reactor());
  Task<Result<Rejection, Failure>> task = rejected();
  Result<Rejection, Failure> outcome = loop.block_on(task);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value().diagnostic(), "bad value\n");
}

}  // namespace
}  // namespace tarvel
