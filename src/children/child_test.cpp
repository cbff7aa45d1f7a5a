// Waiting for a child through the loop, on the process descriptor and on SIGCHLD.
#include "children/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "children/registry.h"
#include "children/spawn_calls.h"
#include "event_loop/all_of.h"
#include "event_loop/first_of.h"
#include "event_loop/with_timeout.h"
#include "platform/process_calls.h"
#include "signal/child_roster.h"
#include "support/child_programs.h"
#include "support/fresh_process.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Findings;
using testing::ProgramWords;
using testing::wait_for;

int no_process_handle(pid_t) {
  errno = ENOSYS;
  return -1;
}

bool system_has_process_handles() {
  const int handle = platform::open_process_handle(::getpid());
  if (handle < 0) return false;
  ::close(handle);
  return true;
}

// By the signal facility; the orphan reaper of a subreaper catches it too, and is no wait.
bool sigchld_is_caught() {
  struct sigaction current = {};
  ::sigaction(SIGCHLD, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 && !child_roster::is_orphan_reaper(current);
}

// A child that ends once a line comes in, waited for by a wait that is pending first.
Task<Result<ExitStatus, IoError>> wait_pending_first(Child& child) {
  Context& cx = co_await current_context();
  ChildWait wait = child.wait();
  if (wait.poll(cx)) co_return Err{IoError::fixed("it ended before its input")};
  (void)!::write(child.input().descriptor().number, "go\n", 3);
  co_return co_await wait;
}

// The statuses of children that exit and of one a signal ends, waited for the way the
// path under test waits; whether SIGCHLD got a handler tells which way that was.
Findings waits_complete_with_each_status(bool by_signal) {
  Findings findings;
  std::optional<ScopedSpawnCall<decltype(SpawnCalls::open_process_handle)>> no_handle;
  if (by_signal) no_handle.emplace(&SpawnCalls::open_process_handle, no_process_handle);
  struct Case {
    const char* name;
    const char* script;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"exit 0", "read line; exit 0", ExitStatus::exited_with(0)},
      {"exit 42", "read line; exit 42", ExitStatus::exited_with(42)},
      {"SIGSEGV", "read line; kill -SEGV $$", ExitStatus::killed_by(SIGSEGV)},
  };
  for (const Case& c : cases) {
    ChildRegistry registry;
    StreamTable streams;
    ProgramWords words{{"sh", "-c", c.script}};
    words.in = ChildStream::pipe();
    Child child = testing::start_or_throw(registry, streams, words);
    const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_pending_first(child));
    findings.expect(ended.ok() && ended.value() == c.expected,
                    std::string(c.name) + ": its status");
  }
  findings.expect(sigchld_is_caught() == by_signal,
                  by_signal ? "the waits listened for SIGCHLD"
                            : "the waits watched the process descriptor, not SIGCHLD");
  return findings;
}

TEST(ChildWait, CompletesWithTheStatusOnTheProcessDescriptor) {
  if (!system_has_process_handles()) GTEST_SKIP() << "this build or system has no pidfd";
  EXPECT_IN_FRESH_PROCESS([] { return waits_complete_with_each_status(false); });
}

TEST(ChildWait, CompletesWithTheStatusOnSigchldWhereThereIsNoProcessDescriptor) {
  EXPECT_IN_FRESH_PROCESS([] { return waits_complete_with_each_status(true); });
}

// A wait cut short is destroyed at its suspension point; the next one still sees the end.
TEST(ChildWait, AWaitCutShortLeavesTheNextOneTheStatus) {
  for (const bool by_signal : {false, true}) {
    std::optional<ScopedSpawnCall<decltype(SpawnCalls::open_process_handle)>> no_handle;
    if (by_signal) no_handle.emplace(&SpawnCalls::open_process_handle, no_process_handle);
    const char* where = by_signal ? "on SIGCHLD" : "on the descriptor, where there is one";
    ChildRegistry registry;
    StreamTable streams;
    ProgramWords words{{"sh", "-c", "read line; exit 5"}};
    words.in = ChildStream::pipe();
    Child child = testing::start_or_throw(registry, streams, words);
    const Result<ExitStatus, IoError> ended =
        testing::block_on_new_loop([](Child& waited) -> Task<Result<ExitStatus, IoError>> {
          Context& cx = co_await current_context();
          {
            ChildWait cut_short = waited.wait();
            if (cut_short.poll(cx)) co_return Err{IoError::fixed("it ended before its input")};
          }
          (void)!::write(waited.input().descriptor().number, "go\n", 3);
          co_return co_await waited.wait();
        }(child));
    ASSERT_TRUE(ended.ok()) << where << ": " << ended.error().text();
    EXPECT_EQ(ended.value(), ExitStatus::exited_with(5)) << where;
  }
}

// A child's waits go into races like any other operation: a wait that times out leaves
// the child running, and its end, raced against a deadline, ends it.
TEST(ChildWait, WaitsAndEndsRaceAgainstDeadlinesAndBesideOtherOperations) {
  ChildRegistry registry;
  StreamTable streams;
  ProgramWords words{{"sh", "-c", "read line; exec sleep 60"}};
  words.in = ChildStream::pipe();
  Child child = testing::start_or_throw(registry, streams, words);
  const std::string outcome = testing::block_on_new_loop([](Child& raced) -> Task<std::string> {
    auto waited = co_await with_timeout(raced.wait(), 20ms);
    if (waited.ok()) co_return "the wait did not time out";
    auto feed = [](Child& fed_child) -> Task<IoStatus> {
      (void)!::write(fed_child.input().descriptor().number, "go\n", 3);
      co_await sleep_for(5ms);
      co_return IoStatus{};
    };
    auto fed = co_await first_of(all_of(feed(raced), sleep_for(1ms)), raced.wait());
    if (!fed.is_first()) co_return "the child ended by itself";
    if (!fed.first().ok()) co_return "the feed failed";
    auto ended = co_await with_timeout(raced.end(), 10s);
    if (!ended.ok()) co_return "its end timed out";
    if (!ended.value().ok()) co_return "its end failed: " + ended.value().error().text();
    co_return ended.value().value() == ExitStatus::killed_by(SIGTERM) ? "ended by SIGTERM"
                                                                      : "another status";
  }(child));
  EXPECT_EQ(outcome, "ended by SIGTERM");
}

TEST(ChildWait, AChildReapedElsewhereCompletesWithEchild) {
  ChildRegistry registry;
  StreamTable streams;
  Child child = testing::start_or_throw(registry, streams, ProgramWords{{"true"}});
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
  const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_for(child));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().os_error(), ECHILD);
}

// A parent that starts the program with SIGCHLD ignored would have the kernel reap every
// child at once, and no status could be had.
TEST(ChildWait, SigchldIgnoredAtStartIsGivenItsDefaultBack) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    ::signal(SIGCHLD, SIG_IGN);
    ChildRegistry registry;
    StreamTable streams;
    Child child = testing::start_or_throw(registry, streams, ProgramWords{{"sh", "-c", "exit 7"}});
    const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_for(child));
    findings.expect(ended.ok() && ended.value() == ExitStatus::exited_with(7), "its status");
    return findings;
  });
}

}  // namespace
}  // namespace tarvel
