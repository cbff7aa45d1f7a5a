/*
 * Checks races by polling them by hand with a scripted random source, so that a test can fix which
 * contender goes first and then see what the loser left behind. Gates play operations that
 * complete on demand, and `Frame` shows how far a coroutine got. Where the draw matters,
 * `random.then` comes before the poll that uses it.
 */
#include "event_loop/first_of.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "event_loop/timers.h"
#include "io/internal_fault.h"
#include "support/event_loop_fakes.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::ManualContext;
using testing::ScriptedRandom;

// Records whether it ran past its wait, and whether its coroutine frame still exists.
struct Frame {
  bool resumed = false;
  bool destroyed = false;
};

// The guard exists only once the body has started, and its destructor runs both on a normal end
// and when the suspended coroutine is destroyed. So `destroyed` with `resumed` still false means
// the task was cut off at its `co_await`. Both arguments are references and must outlive the task.
Task<int> wait_on(Gate& gate, Frame& frame) {
  struct OnDestruction {
    Frame& frame;
    ~OnDestruction() { frame.destroyed = true; }
  } guard{frame};
  const int value = co_await gate.wait();
  frame.resumed = true;
  co_return value;
}

template <class A, class B>
std::string describe(const Poll<Either<A, B>>& outcome) {
  if (!outcome) return "pending";
  return outcome->is_first() ? "first" : "second";
}

struct FirstOfTest : ::testing::Test {
  // The sleeps in these races need a timer queue in the context they are polled with.
  FirstOfTest() { manual.cx.timers = &timers; }

  ScriptedRandom random;
  ManualContext manual{random};
  Timers timers;
};

// Both ready in one poll: the draw picks the one polled first, and the other is neither
// polled nor kept.
TEST_F(FirstOfTest, ATieGoesToTheDraw) {
  const struct {
    std::uint32_t draw;
    const char* winner;
    int value;
  } rows[] = {{0, "first", 1}, {1, "second", 2}};
  for (const auto& row : rows) {
    Gate a, b;
    a.open(1);
    b.open(2);
    random.then(row.draw);
    FirstOf<Gate::Wait, Gate::Wait> race = first_of(a.wait(), b.wait());
    Poll<Either<int, int>> outcome = race.poll(manual.cx);
    ASSERT_EQ(describe(outcome), row.winner) << row.winner;
    EXPECT_EQ(outcome->is_first() ? outcome->first() : outcome->second(), row.value) << row.winner;
    // With draw 0 the first gate wins and `b` must show no poll; with draw 1 it is `a`.
    EXPECT_EQ((row.draw == 0 ? b : a).polls(), 0) << row.winner << ": the other was not polled";
    // The race object is still alive here, so the waits were released by its completion and not by
    // its destructor.
    EXPECT_EQ(a.waits_alive() + b.waits_alive(), 0) << row.winner << ": neither is kept";
  }
}

// The first to complete wins, whichever was polled first; the draw is made on every poll.
TEST_F(FirstOfTest, TheOneThatCompletesFirstWinsAndTheOtherLosesItsTimer) {
  Gate gate;
  Frame frame;
  FirstOf<Task<int>, Sleep> race = first_of(wait_on(gate, frame), Sleep(1h));
  random.then(0);
  EXPECT_EQ(describe(race.poll(manual.cx)), "pending");
  random.then(1);
  EXPECT_EQ(describe(race.poll(manual.cx)), "pending");
  EXPECT_FALSE(timers.empty()) << "the sleep waits on the loop's timers";
  gate.open(5);
  EXPECT_EQ(manual.woken, 1);
  // Draws the sleep first: it is still pending, so the task wins although it is polled second.
  random.then(1);
  Poll<Either<int, Slept>> outcome = race.poll(manual.cx);
  ASSERT_EQ(describe(outcome), "first");
  EXPECT_EQ(outcome->first(), 5);
  EXPECT_TRUE(timers.empty()) << "the losing sleep removed its timer";
  EXPECT_EQ(random.calls(), 3);
  EXPECT_EQ(random.last_bound(), 2u);
}

TEST_F(FirstOfTest, ALosingTaskIsDestroyedAtItsSuspensionPoint) {
  Gate waited, winner;
  Frame frame;
  FirstOf<Task<int>, Gate::Wait> race = first_of(wait_on(waited, frame), winner.wait());
  // Takes the task as far as its `co_await`; without this poll there would be no suspension point
  // to destroy it at.
  EXPECT_EQ(describe(race.poll(manual.cx)), "pending");
  EXPECT_EQ(waited.waits_alive(), 1);
  winner.open(3);
  Poll<Either<int, int>> outcome = race.poll(manual.cx);
  ASSERT_EQ(describe(outcome), "second");
  EXPECT_EQ(outcome->second(), 3);
  EXPECT_TRUE(frame.destroyed);
  EXPECT_EQ(waited.waits_alive(), 0) << "what the task awaited went with it";
  waited.open(1);
  EXPECT_FALSE(frame.resumed) << "a loser never runs again";
}

// A command writes the race inline: the temporaries are moved into it and live as long.
TEST_F(FirstOfTest, AwaitedInsideATaskWithTemporaries) {
  Gate gate;
  // The gate is a parameter and not a capture: the closure is a temporary that ends with this
  // statement, while the coroutine frame keeps its parameters.
  Task<std::string> task = [](Gate& awaited) -> Task<std::string> {
    Either<int, Slept> got = co_await first_of(awaited.wait(), Sleep(1h));
    co_return got.is_first() ? "gate " + std::to_string(got.first()) : "slept";
  }(gate);
  EXPECT_FALSE(task.poll(manual.cx));
  gate.open(4);
  EXPECT_EQ(task.poll(manual.cx), "gate 4");
  EXPECT_TRUE(timers.empty());
}

TEST_F(FirstOfTest, PollingAFinishedRaceOrReadingTheLoserIsAnInternalFault) {
  Gate a, b;
  a.open(1);
  // Only `a` is open, so it wins whichever side is drawn and no draw is scripted.
  FirstOf<Gate::Wait, Gate::Wait> race = first_of(a.wait(), b.wait());
  Poll<Either<int, int>> outcome = race.poll(manual.cx);
  ASSERT_EQ(describe(outcome), "first");
  EXPECT_THROW((void)outcome->second(), InternalFault);
  EXPECT_THROW((void)race.poll(manual.cx), InternalFault);
}

}  // namespace
}  // namespace tarvel
