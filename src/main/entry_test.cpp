/*
 * Checks the failure report, a whole program run and the start-up fixes from the outside, by the
 * bytes and the exit code they leave. Scripted sinks stand under the two output streams and record
 * what each accepted. For whole runs, `run_with` hands a small coroutine to `run_program`, and the
 * resulting `Report` is compared as one text. Cases that may install signal handlers or replace
 * standard descriptors run in a fresh process and return their findings from it, so that neither
 * change leaks into the other tests.
 */
#include "main/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "event_loop/io_source.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"
#include "platform/portable_calls.h"
#include "support/expected_texts.h"
#include "support/fresh_process.h"
#include "support/scripted_sink.h"
#include "support/system_call_fakes.h"

namespace tarvel {
namespace {

using testing::c_library_error_text;
using testing::fail_with;
using testing::fail_with_emfile;
using testing::Findings;
using testing::ScriptedSink;

const std::string k_failure_line(testing::k_failure_line);

TEST(ReportFailure, WritesTheFixedLineThenTheDetail) {
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  CutShort cut_short;
  report_failure("terminated by SIGTERM", out, err, cut_short);
  EXPECT_EQ(out_sink.accepted(), k_failure_line);
  EXPECT_EQ(err_sink.accepted(), "tarvel: terminated by SIGTERM\n");
}

TEST(ReportFailure, TheLineIsNeverGluedOntoDataThatStoppedMidLine) {
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  // No newline ends this text, so the report has to supply one before its own line. In the test
  // above nothing was written first, and the line comes without a leading newline.
  ASSERT_TRUE(out.write({"data without an end"}).ok());
  CutShort cut_short;
  report_failure("terminated by SIGTERM", out, err, cut_short);
  EXPECT_EQ(out_sink.accepted(), "data without an end\n" + std::string(k_failure_line));
  EXPECT_EQ(err_sink.accepted(), "tarvel: terminated by SIGTERM\n");
}

// A text a signal cut short mid-line: what the descriptor took stays, the rest (buffered or
// not) never follows, and the report's line starts a line of its own.
TEST(ReportFailure, AfterACutOnlyWhatWasTakenStaysAndTheLineStartsALineOfItsOwn) {
  // The first call takes five bytes, exactly "Usage", and the second fails as a cut write does, so
  // nothing of ": tarvel\n" is taken. The report then adds its own newline after "Usage".
  ScriptedSink out_sink({testing::accept_at_most(5), fail_with(k_write_cut_short)}), err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  CutShort cut_short;
  ASSERT_TRUE(out.write({"Usage"}).ok()) << "buffered";
  EXPECT_FALSE(out.write({": tarvel\n"}).ok());
  // A scripted sink does not mark the cut as StandardSink does, so the test marks it by hand
  // before the report begins.
  cut_short.cut();
  report_failure("terminated by SIGTERM", out, err, cut_short);
  EXPECT_EQ(out_sink.accepted(), "Usage\n" + k_failure_line);
  EXPECT_EQ(err_sink.accepted(), "tarvel: terminated by SIGTERM\n");
}

TEST(ReportFailure, LostStdoutLineStillLeavesTheDetail) {
  // Only stdout is scripted to fail, at its first call. The detail must still reach stderr, since
  // losing one stream says nothing about the other.
  ScriptedSink out_sink({fail_with(EPIPE)}), err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  CutShort cut_short;
  report_failure("detail", out, err, cut_short);
  EXPECT_EQ(out_sink.calls(), 1) << "no flush after a failed write";
  EXPECT_EQ(err_sink.accepted(), "tarvel: detail\n");
}

// What one run left behind: its exit code and the bytes each stream's sink accepted.
struct Report {
  ExitCode code;
  std::string out;
  std::string err;
};

// Runs one task through the event loop with sinks, streams and a child registry of its own, so no
// state passes from one row to the next. The report holds its own strings because the sinks end
// with this function.
Report run_with(Task<RunOutcome> run) {
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  CutShort cut_short;
  ChildRegistry children;
  const ExitCode code = run_program(std::move(run), children, out, err, cut_short);
  return {code, out_sink.accepted(), err_sink.accepted()};
}

Task<RunOutcome> completes_with(ExitCode code) { co_return code; }
Task<RunOutcome> fails_with(int number) {
  co_return Err{Failure::from_io_error(IoError::from_os_error(number))};
}
Task<RunOutcome> raises_internal_fault() {
  raise_internal_fault("an invariant broke");
  // Not reached, but a co_return makes the function a coroutine. Without it the exception would
  // leave the call itself, before `run_program` had a task to poll.
  co_return EXIT_SUCCESS_CODE;
}
Task<RunOutcome> throws_library_exception() {
  throw std::out_of_range("index 7");
  // Needed for the same reason as in `raises_internal_fault`: the exception has to arise while the
  // task is polled.
  co_return EXIT_SUCCESS_CODE;
}

// Joins all three parts into one text, so that a single comparison covers them and a mismatch
// shows the whole report.
std::string describe(const Report& report) {
  return "exit " + std::to_string(report.code) + "\nstdout: " + report.out +
         "\nstderr: " + report.err;
}

// The race may visit the watcher first and install its handlers, which stay: each case
// runs in a fresh process.
TEST(RunProgram, EachOutcomeBecomesItsExitCodeAndReport) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    struct Row {
      const char* name;
      // A function rather than a ready task: a task is moved into `run_program` and used up there,
      // so each row makes its own when its turn comes.
      Task<RunOutcome> (*make_run)();
      Report expected;
    };
    // For the raised internal fault no diagnostic reaches this err sink, only the closing
    // "panicked" line. For the library exception the diagnostic "internal fault: index 7" passes
    // through the sink as well, ahead of that line.
    const Row rows[] = {
        {"success writes nothing", [] { return completes_with(EXIT_SUCCESS_CODE); }, {0, "", ""}},
        {"the run's own code passes through",
         [] { return completes_with(EXIT_INVALID_INVOCATION); },
         {1, "", ""}},
        {"a failure is reported",
         [] { return fails_with(EPIPE); },
         {3, k_failure_line, "tarvel: " + c_library_error_text(EPIPE) + "\n"}},
        {"an internal fault is reported after its diagnostic",
         [] { return raises_internal_fault(); },
         {3, k_failure_line, "tarvel: panicked; details above\n"}},
        {"a library exception is a fault with its own diagnostic",
         [] { return throws_library_exception(); },
         {3, k_failure_line, "tarvel: internal fault: index 7\ntarvel: panicked; details above\n"}},
    };
    for (const Row& row : rows) {
      const Report report = run_with(row.make_run());
      findings.expect(describe(report) == describe(row.expected),
                      std::string(row.name) + ", got " + describe(report));
    }
    return findings;
  });
}

TEST(RunProgram, EventLoopThatCannotStartIsReportedWithItsContext) {
  // Has to stay alive until `run_with` returns, because the loop is built inside that call.
  const testing::ReactorCannotStart no_reactor;
  bool started = false;
  // The flag comes in as a parameter, which the coroutine frame keeps, and not as a capture, which
  // would belong to the lambda object.
  const Report report = run_with([](bool& polled) -> Task<RunOutcome> {
    polled = true;
    co_return EXIT_SUCCESS_CODE;
  }(started));
  EXPECT_FALSE(started) << "nothing runs without a loop";
  EXPECT_EQ(describe(report), describe({3, k_failure_line,
                                        "tarvel: could not start the async runtime: " +
                                            c_library_error_text(EMFILE) + "\n"}));
}

// A command that suspends on a descriptor that never becomes ready, after making sure
// the watcher is installed, then raises SIGTERM at itself.
Task<RunOutcome> waits_forever_then_is_terminated(int read_end, bool& released) {
  // The destructor runs when the body finishes and also when the frame is destroyed at a
  // suspension point, so the flag shows that the run did not outlive the race.
  struct Guard {
    bool& released;
    ~Guard() { released = true; }
  } guard{released};
  Result<IoSource, IoError> source = co_await IoSource::watch(Descriptor{read_end});
  // Ending with success makes a failed watch visible, since the test expects exit code 3.
  if (!source.ok()) co_return EXIT_SUCCESS_CODE;
  struct YieldOnce {
    bool yielded = false;
    Poll<bool> poll(Context& cx) {
      if (yielded) return true;
      yielded = true;
      // A pending poll must arrange its own next poll. Without this wake the run could stay
      // suspended here and never reach the raise.
      cx.waker.wake();
      return std::nullopt;
    }
  };
  // By the second poll the race has visited the watcher whatever its draw.
  (void)co_await YieldOnce{};
  ::raise(SIGTERM);
  (void)co_await source.value().readable();
  // Reached only if the wait on the pipe ends, and then exit code 0 fails the test.
  co_return EXIT_SUCCESS_CODE;
}

TEST(RunProgram, SuspendedCommandIsCutShortByATerminationSignal) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    int ends[2];
    (void)platform::make_pipe(ends, O_NONBLOCK | O_CLOEXEC);
    // The write end, ends[1], stays open and unwritten. Closing it would make the read end ready
    // with an end of file, and the run would finish without the signal.
    bool released = false;
    const Report report = run_with(waits_forever_then_is_terminated(ends[0], released));
    findings.expect(
        describe(report) == describe({3, k_failure_line, "tarvel: terminated by SIGTERM\n"}),
        "got " + describe(report));
    findings.expect(released, "the command run was destroyed");
    return findings;
  });
}

// Whether the descriptor refers to the file at the path.
bool refers_to(int descriptor, const char* path) {
  struct stat opened = {};
  struct stat named = {};
  // Device and inode together identify the file, however it was opened. A closed descriptor makes
  // fstat fail and gives false.
  return ::fstat(descriptor, &opened) == 0 && ::stat(path, &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int open_root_as_path_handle() {
#ifdef O_PATH
  return ::open("/", O_PATH | O_CLOEXEC);
#else
  return ::open("/", O_RDONLY | O_CLOEXEC);
#endif
}

// Descriptor 1 holds a path handle, which poll cannot tell from a closed descriptor; where
// the system has none, the root directory opened for reading stands in for it.
TEST(PrepareProcess, ClosedStandardDescriptorsBecomeTheNullDeviceAndSignalsAreIgnored) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    // The copy gets number 10 or above, clear of the descriptors 0 to 2 that this test replaces.
    const int saved_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
    const int path_handle = open_root_as_path_handle();
    ::dup2(path_handle, 1);
    ::close(path_handle);
    ::close(0);
    ::close(2);
    // At this point 0 and 2 are closed and 1 is open on the root directory, so only 0 and 2 may
    // change.
    const bool prepared = prepare_process();
    findings.expect(prepared, "start-up reported a failure");
    // Indexed by descriptor: "/" at 1 shows that an open descriptor is kept, even one that takes
    // no writes.
    const char* const expected[] = {"/dev/null", "/", "/dev/null"};
    for (const int descriptor : {0, 1, 2}) {
      findings.expect(
          refers_to(descriptor, expected[descriptor]),
          "descriptor " + std::to_string(descriptor) + " is not " + expected[descriptor]);
    }
    for (const auto& [number, name] :
         {std::pair{SIGPIPE, "SIGPIPE"}, std::pair{SIGXFSZ, "SIGXFSZ"}}) {
      // With a null new action, sigaction only reads the current one.
      struct sigaction action = {};
      ::sigaction(number, nullptr, &action);
      findings.expect(action.sa_handler == SIG_IGN, std::string(name) + " is not ignored");
    }
    // Descriptor 2 is the null device now: the findings go where stderr was.
    ::dup2(saved_stderr, 2);
    return findings;
  });
}

}  // namespace
}  // namespace tarvel
