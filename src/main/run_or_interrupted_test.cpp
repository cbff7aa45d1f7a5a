/*
 * Steps the race by hand, without an event loop. Each contender is a fake coroutine that waits on
 * a gate, and the number the gate opens with chooses how it completes. Scripted draws fix which
 * contender a poll visits first, so both orders can be tested. The count of waits still alive on a
 * gate shows whether a contender was released.
 */
#include "main/run_or_interrupted.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "io/internal_fault.h"
#include "support/event_loop_fakes.h"
#include "support/expected_texts.h"

namespace tarvel {
namespace {

using testing::c_library_error_text;
using testing::Gate;
using testing::ManualContext;
using testing::ScriptedRandom;

// What a fake contender did, for the assertions.
struct ContenderTrace {
  bool run_started = false;
  bool termination_started = false;
};

// Completes with the code the gate opens with; a negative value becomes a failure.
Task<RunOutcome> fake_run(Gate& gate, ContenderTrace& trace) {
  // Set before the first wait, so it tells that the body was entered at all, not that it
  // completed.
  trace.run_started = true;
  const int value = co_await gate.wait();
  // The sign is taken off again: -EPIPE becomes a failure with EPIPE, while 3 goes on to become
  // exit code 3.
  if (value < 0) co_return Err{Failure::from_io_error(IoError::from_os_error(-value))};
  co_return static_cast<ExitCode>(value);
}

// Completes with a signal name, or with EPERM when the gate opens with 0.
Task<TerminationOutcome> fake_termination(Gate& gate, ContenderTrace& trace) {
  trace.termination_started = true;
  const int value = co_await gate.wait();
  if (value == 0) co_return Err{IoError::from_os_error(EPERM)};
  co_return value == SIGTERM ? "SIGTERM" : "SIGINT";
}

std::string describe(Poll<RunOutcome>& outcome) {
  if (!outcome) return "pending";
  if (outcome->ok()) return "exit " + std::to_string(outcome->value());
  return "failure: " + outcome->error().render_chain();
}

// The order of the members matters. The race's coroutines hold references to the gates and the
// trace, and the race points at `cut_short`, so it is declared last and destroyed first.
struct RaceFixture : ::testing::Test {
  ScriptedRandom random;
  ManualContext manual{random};
  Gate run_gate, termination_gate;
  ContenderTrace trace;
  CutShort cut_short;
  RunOrInterrupted race = run_or_interrupted(fake_run(run_gate, trace),
                                             fake_termination(termination_gate, trace), &cut_short);

  std::string poll() {
    Poll<RunOutcome> outcome = race.poll(manual.cx);
    return describe(outcome);
  }
};

TEST_F(RaceFixture, RunVisitedFirstDecidesWithoutStartingTermination) {
  run_gate.open(0);
  // A draw of 0 visits the run first. It completes at once, and the watcher is not polled.
  random.then(0);
  EXPECT_EQ(poll(), "exit 0");
  EXPECT_FALSE(trace.termination_started);
}

TEST_F(RaceFixture, TerminationVisitedFirstIsStartedThenReleasedWhenRunWins) {
  run_gate.open(1);
  // A draw of 1 visits the watcher first: it starts and suspends on its gate, then the same poll
  // reaches the run, which decides.
  random.then(1);
  EXPECT_EQ(poll(), "exit 1");
  EXPECT_TRUE(trace.termination_started);
  EXPECT_EQ(termination_gate.waits_alive(), 0) << "the pending termination was released";
}

TEST_F(RaceFixture, SignalWhileRunWaitsEndsTheRaceAndAbandonsTheRun) {
  EXPECT_EQ(poll(), "pending");
  EXPECT_EQ(run_gate.waits_alive(), 1);
  termination_gate.open(SIGTERM);
  // The pending poll left its waker with the gate, so opening it asks for exactly one more poll.
  EXPECT_EQ(manual.woken, 1);
  EXPECT_EQ(poll(), "failure: terminated by SIGTERM");
  EXPECT_EQ(run_gate.waits_alive(), 0) << "the run was destroyed at its suspension point";
  EXPECT_EQ(random.calls(), 2) << "the start is drawn on every poll";
  EXPECT_EQ(random.last_bound(), 2u);
}

TEST_F(RaceFixture, InstallErrorIsWrappedInItsContext) {
  termination_gate.open(0);
  // The watcher goes first and completes with EPERM, to which the race adds the context text.
  random.then(1);
  EXPECT_EQ(poll(),
            "failure: could not install the signal handlers: " + c_library_error_text(EPERM));
}

TEST_F(RaceFixture, InstallErrorLosesToARunVisitedFirst) {
  termination_gate.open(0);
  run_gate.open(0);
  random.then(0);
  EXPECT_EQ(poll(), "exit 0");
}

TEST_F(RaceFixture, RunFailurePassesThroughUnchanged) {
  // No draw is scripted, as the order cannot matter while the watcher's gate stays shut.
  run_gate.open(-EPIPE);
  EXPECT_EQ(poll(), "failure: " + c_library_error_text(EPIPE));
}

TEST_F(RaceFixture, BothReadyTheDrawDecides) {
  run_gate.open(0);
  termination_gate.open(SIGINT);
  random.then(1);
  EXPECT_EQ(poll(), "failure: terminated by SIGINT");
}

TEST_F(RaceFixture, PollingAFinishedRaceIsAnInternalFault) {
  run_gate.open(0);
  ASSERT_EQ(poll(), "exit 0");
  EXPECT_THROW((void)poll(), InternalFault);
}

// A signal cut one of the run's writes short: what the run then completes with (a failed
// write, a verdict's exit 3, or even a success) came of the cut, and the signal decides.
TEST_F(RaceFixture, ARunWhoseWriteASignalCutShortDoesNotDecide) {
  // A failure, a non-zero code and a success: none of them may win once the cut is marked.
  for (const int completion : {-EPIPE, 3, 0}) {
    // Every completion gets its own gates, mark and race, since a decided race cannot be polled
    // again.
    Gate run, termination;
    ContenderTrace seen;
    CutShort cut;
    RunOrInterrupted cut_race =
        run_or_interrupted(fake_run(run, seen), fake_termination(termination, seen), &cut);
    random.then(0);
    Poll<RunOutcome> first = cut_race.poll(manual.cx);
    EXPECT_EQ(describe(first), "pending") << completion;
    // Marked before the run completes, in the order a real sink keeps: it marks the cut, then
    // returns the failed write.
    cut.cut();
    run.open(completion);
    // The run is visited first and completes, but the race refuses its outcome and goes on to the
    // watcher, which still waits.
    random.then(0);
    Poll<RunOutcome> second = cut_race.poll(manual.cx);
    EXPECT_EQ(describe(second), "pending") << completion << ": the run's outcome is not taken";
    EXPECT_EQ(run.waits_alive(), 0) << completion << ": and the run is released";
    termination.open(SIGTERM);
    // The finished run is no longer held, so the watcher alone can decide, whatever the draw.
    Poll<RunOutcome> third = cut_race.poll(manual.cx);
    EXPECT_EQ(describe(third), "failure: terminated by SIGTERM") << completion;
  }
}

}  // namespace
}  // namespace tarvel
