/*
 * Checks that a race between an operation and a deadline gives the right result and leaves nothing
 * behind, whichever side wins. The operation is mostly a wait on a Gate, which the test opens with
 * a value or leaves shut. Tests of elapsed time and of the reactor run a task through a real loop;
 * those of the draw poll by hand with a scripted random source, so that a tie has a known winner.
 */
#include "event_loop/with_timeout.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "event_loop/event_loop.h"
#include "event_loop/io_source.h"
#include "support/event_loop_fakes.h"
#include "support/loop.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::ManualContext;
using testing::ScriptedRandom;

// T must be a type that std::to_string takes. A timeout prints its `after` as a count of
// nanoseconds.
template <class T>
std::string describe(const Poll<Result<T, TimedOut>>& outcome) {
  if (!outcome) return "pending";
  if (!outcome->ok()) return "timed out after " + std::to_string(outcome->error().after.count());
  return "completed with " + std::to_string(outcome->value());
}

TEST(WithTimeout, TimesOutThroughTheLoopsTimersAndDestroysTheOperation) {
  EventLoop loop(testing::make_reactor());
  Gate never;
  // `gate` is a reference parameter, so the frame refers to `never`, which is declared first and
  // outlives the task.
  Task<std::string> task = [](Gate& gate) -> Task<std::string> {
    Result<int, TimedOut> got = co_await with_timeout(gate.wait(), 20ms);
    co_return got.ok() ? "completed"
                       : "timed out after " + std::to_string(got.error().after.count());
  }(never);
  const auto start = std::chrono::steady_clock::now();
  // `after` is the duration given, not the time measured, so the text is exact: 20 ms is 20000000
  // ns.
  EXPECT_EQ(loop.block_on(task), "timed out after 20000000");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(never.waits_alive(), 0);
  EXPECT_LE(never.polls(), 3) << "one poll to start, one at the deadline, at most one early";
}

TEST(WithTimeout, GivesTheResultOfAnOperationThatCompletesFirstAndDropsItsTimer) {
  ScriptedRandom random;
  ManualContext manual{random};
  Timers timers;
  manual.cx.timers = &timers;
  Gate gate;
  WithTimeout<Gate::Wait> waited = with_timeout(gate.wait(), 1h);
  EXPECT_EQ(describe(waited.poll(manual.cx)), "pending");
  EXPECT_FALSE(timers.empty());
  gate.open(7);
  EXPECT_EQ(describe(waited.poll(manual.cx)), "completed with 7");
  // `waited` is still in scope here, so the timer went when the race completed, not when the race
  // was destroyed.
  EXPECT_TRUE(timers.empty()) << "the deadline's timer went with the sleep";
}

TEST(WithTimeout, AnOperationReadyAtTheDeadlineGoesToTheDraw) {
  // Both sides are ready on the first poll, so the scripted draw alone decides: 0 gives the
  // operation, 1 the sleep.
  const struct {
    std::uint32_t draw;
    const char* expected;
  } rows[] = {{0, "completed with 1"}, {1, "timed out after 0"}};
  for (const auto& row : rows) {
    ScriptedRandom random({row.draw});
    ManualContext manual{random};
    Gate gate;
    gate.open(1);
    WithTimeout<Gate::Wait> waited = with_timeout(gate.wait(), 0ns);
    EXPECT_EQ(describe(waited.poll(manual.cx)), row.expected) << row.draw;
  }
}

TEST(WithDeadline, WaitsUntilThePointAndAPassedOneStillGivesTheOperationItsDraw) {
  EventLoop loop(testing::make_reactor());
  Gate never;
  Task<std::string> task = [](Gate& gate) -> Task<std::string> {
    const auto deadline = Timers::Clock::now() + 15ms;
    Result<int, TimedOut> first = co_await with_deadline(gate.wait(), deadline);
    if (first.ok()) co_return "completed";
    if (Timers::Clock::now() < deadline) co_return "ended before its deadline";
    // The same deadline again has passed: it times out on the first poll.
    Result<int, TimedOut> second = co_await with_deadline(gate.wait(), deadline);
    co_return second.ok() ? "completed"
                          : "timed out after " + std::to_string(second.error().after.count());
  }(never);
  EXPECT_EQ(loop.block_on(task), "timed out after 0");
  EXPECT_EQ(never.waits_alive(), 0);
  const struct {
    std::uint32_t draw;
    const char* expected;
  } rows[] = {{0, "completed with 1"}, {1, "timed out after 0"}};
  for (const auto& row : rows) {
    ScriptedRandom random({row.draw});
    ManualContext manual{random};
    Gate ready;
    ready.open(1);
    // The time left is about -1 s, which WithTimeout holds at zero, so the text reads 0 and not a
    // negative count.
    auto waited = with_deadline(ready.wait(), Timers::Clock::now() - 1s);
    EXPECT_EQ(describe(waited.poll(manual.cx)), row.expected) << row.draw;
  }
}

// The loser's registration with the reactor ends when the race completes, even while the
// race itself is still in scope. epoll refuses a descriptor it already watches, so there a
// second watch of the same descriptor fails if the first is still registered; poll(2)
// watches it twice either way, so there the test shows less.
TEST(WithTimeout, ALosingReadinessWaitLeavesTheReactor) {
  // Nothing is written and the write end stays open, so the read end becomes neither readable nor
  // hung up, and the deadline must win.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EventLoop loop(testing::make_reactor());
  Task<std::string> task = [](Descriptor input) -> Task<std::string> {
    Task<bool> readable = [](Descriptor watched) -> Task<bool> {
      // `source` lives in this task's frame, so destroying the suspended task is what ends the
      // registration.
      Result<IoSource, IoError> source = co_await IoSource::watch(watched);
      if (!source.ok()) co_return false;
      co_await source.value().readable();
      co_return true;
    }(input);
    // A named race outlives its own co_await; a temporary would be destroyed before the second
    // watch and prove less.
    WithTimeout<Task<bool>> race = with_timeout(std::move(readable), 10ms);
    Result<bool, TimedOut> got = co_await race;
    if (got.ok()) co_return "the pipe became readable";
    Result<IoSource, IoError> again = co_await IoSource::watch(input);
    co_return again.ok() ? "watched again" : "still watched: " + again.error().text();
  }(Descriptor{ends[0]});
  EXPECT_EQ(loop.block_on(task), "watched again");
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace tarvel
