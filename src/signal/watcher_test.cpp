/*
 * Runs `termination` on an event loop, raises real signals at the process, and checks the name or
 * error it yields and what it leaves behind. The signals are raised only once the operation is
 * pending, when the handlers are in place, so they are caught instead of ending the process. Tests
 * that install handlers run in a fresh process, because dispositions belong to the whole process
 * and outlast the watcher. Two tests replace the system call that changes a disposition, to make
 * an install fail or to slip a signal in between two installs.
 */
#include "signal/watcher.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "event_loop/event_loop.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"
#include "support/event_loop_fakes.h"
#include "support/expected_texts.h"
#include "support/fresh_process.h"
#include "support/loop.h"
#include "support/signal_probes.h"
#include "support/system_call_fakes.h"

namespace tarvel {
namespace {

using testing::Findings;
using testing::RaiseWhenPending;
using testing::ScriptedRandom;

// The prefix keeps an error from passing for a signal name in the comparisons.
std::string describe(const TerminationOutcome& outcome) {
  if (!outcome.ok()) return "error: " + outcome.error().text();
  return outcome.value();
}

// What a run of `termination` left behind besides its outcome.
struct Trace {
  // Counted from 1, so 1 means that the very first poll found nothing to report.
  int first_pending_poll = 0;
  std::size_t open_streams = 0;  // once it has completed
};

// Runs `termination` and raises `signals` the first time it is pending.
std::string terminate_with(EventLoop& loop, std::initializer_list<int> signals,
                           Trace* trace = nullptr) {
  RaiseWhenPending<TerminationOutcome> operation(termination(), signals);
  const TerminationOutcome outcome = loop.block_on(operation);
  if (trace != nullptr) {
    trace->first_pending_poll = operation.first_pending_poll();
    trace->open_streams = operation.facility()->open_stream_count();
  }
  return describe(outcome);
}

bool handler_is_installed(int number) {
  // A null action only reads the disposition. The zeroed struct makes a failed query answer false.
  struct sigaction now = {};
  ::sigaction(number, nullptr, &now);
  return (now.sa_flags & SA_SIGINFO) != 0 && now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

TEST(Termination, ReportsTheSignalThatArrivesWhileItWaits) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    EventLoop loop(testing::make_reactor());
    Trace trace;
    findings.expect(terminate_with(loop, {SIGTERM}, &trace) == "SIGTERM", "SIGTERM is reported");
    findings.expect(trace.first_pending_poll == 1, "the first poll finds every wait pending");
    findings.expect(trace.open_streams == 0,
                    "the watcher's streams are released when it completes");
    // The handlers are still installed from the run above, but the streams are new. All three are
    // raised before the next poll, which yields one name and ends the wait.
    findings.expect(terminate_with(loop, {SIGINT, SIGINT, SIGINT}) == "SIGINT",
                    "three SIGINT are one notification named SIGINT");
    return findings;
  });
}

TEST(Termination, SimultaneousSignalsAreDecidedByTheStartDraw) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    EventLoop loop(testing::make_reactor());
    struct Row {
      std::uint32_t start;
      const char* expected;
    };
    // Branches: 0 SIGINT, 1 SIGTERM, 2 SIGHUP; from 1 the visit order is SIGTERM, SIGHUP.
    const Row rows[] = {{0, "SIGINT"}, {1, "SIGHUP"}, {2, "SIGHUP"}};
    for (const Row& row : rows) {
      // `Caught::poll` draws once per poll. The first draw, 0, goes to the poll that finds
      // nothing, after which both signals are raised; the second is the start under test. From 1
      // the wait looks at SIGTERM, which has not arrived, then at SIGHUP, and stops there without
      // reaching SIGINT.
      ScriptedRandom random({0, row.start});
      loop.use_random_source(random);
      const std::string name = terminate_with(loop, {SIGINT, SIGHUP});
      findings.expect(name == row.expected, "start " + std::to_string(row.start) + " gave " + name);
    }
    return findings;
  });
}

TEST(Termination, InheritedIgnoreIsReplacedByTheHandler) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    ::signal(SIGHUP, SIG_IGN);
    EventLoop loop(testing::make_reactor());
    // The job-control handlers leave an inherited SIG_IGN alone; the watcher takes the signal
    // over.
    findings.expect(terminate_with(loop, {SIGHUP}) == "SIGHUP",
                    "an ignored SIGHUP is still reported");
    return findings;
  });
}

TEST(Termination, FailedThirdOpenReleasesTheStreamsAndKeepsTheFirstHandlers) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    // SIGHUP is opened third, so the refusal comes when the other two streams are already open.
    ScopedSystemCall refuse(&SystemCalls::change_action,
                            testing::refuse_sighup<testing::SighupRefusal::InstallOnly>);
    EventLoop loop(testing::make_reactor());
    Trace trace;
    const std::string outcome = terminate_with(loop, {}, &trace);
    findings.expect(outcome == "error: " + testing::c_library_error_text(EPERM),
                    "the install error comes through unchanged, got " + outcome);
    findings.expect(trace.open_streams == 0, "the SIGINT and SIGTERM streams were released");
    findings.expect(handler_is_installed(SIGINT) && handler_is_installed(SIGTERM),
                    "their handlers stay");
    findings.expect(!handler_is_installed(SIGHUP), "SIGHUP keeps its disposition");
    ::raise(SIGTERM);  // must not end the process
    return findings;
  });
}

// A null action is a mere query and raises nothing. SIGINT is opened before SIGTERM, so its
// handler is already there to take the signal.
int raise_sigint_while_installing_sigterm(int number, const struct sigaction* action,
                                          struct sigaction* previous) {
  const int result = ::sigaction(number, action, previous);
  if (number == SIGTERM && action != nullptr) ::raise(SIGINT);
  return result;
}

TEST(Termination, SignalDuringInstallIsReportedOnALaterPoll) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    ScopedSystemCall interrupt(&SystemCalls::change_action, raise_sigint_while_installing_sigterm);
    EventLoop loop(testing::make_reactor());
    Trace trace;
    findings.expect(terminate_with(loop, {}, &trace) == "SIGINT", "the early SIGINT is seen");
    findings.expect(trace.first_pending_poll == 1, "but not on the first poll");
    return findings;
  });
}

TEST(Termination, StartedOutsideARunningLoopIsAnInternalFault) {
  ScriptedRandom random;
  testing::ManualContext manual(random);
  // The fault comes before the watcher installs a handler, so this test needs no process of its
  // own.
  Task<TerminationOutcome> watcher = termination();
  EXPECT_THROW((void)watcher.poll(manual.cx), InternalFault);
}

}  // namespace
}  // namespace tarvel
