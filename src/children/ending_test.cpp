// Ending children: SIGTERM, the grace, SIGKILL and the reaping, for one child and for all.
#include "children/ending.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "children/child.h"
#include "children/registry.h"
#include "support/child_programs.h"
#include "support/fresh_process.h"
#include "support/signal_probes.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Findings;
using testing::ProgramWords;

// The ending of a child as a task of its own, for a loop to run.
Task<Result<ExitStatus, IoError>> end_of(Child& child) { co_return co_await child.end(); }

// A shell that says it is ready once it ignores SIGTERM, so that the signal cannot come
// before the trap, and then only waits; `sleep` keeps the ignoring.
ProgramWords ignoring_sigterm(std::chrono::nanoseconds grace) {
  ProgramWords words{{"sh", "-c", "trap '' TERM; echo ready; exec sleep 100"}, ChildStream::pipe()};
  words.grace = grace;
  return words;
}

TEST(EndChild, AChildEndsOnSigtermOrIsKilledWhenItsGraceIsOver) {
  struct Case {
    const char* name;
    ProgramWords words;
    bool handshake;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"one that ends on SIGTERM", ProgramWords{{"sleep", "100"}}, false,
       ExitStatus::killed_by(SIGTERM)},
      {"one that ignores it", ignoring_sigterm(50ms), true, ExitStatus::killed_by(SIGKILL)},
  };
  for (const Case& c : cases) {
    ChildRegistry registry;
    StreamTable streams;
    Child child = testing::start_or_throw(registry, streams, c.words);
    if (c.handshake) {
      ASSERT_EQ(testing::read_line(child.output().descriptor().number), "ready\n") << c.name;
    }
    const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(end_of(child));
    ASSERT_TRUE(ended.ok()) << c.name << ": " << ended.error().text();
    EXPECT_EQ(ended.value(), c.expected) << c.name;
    EXPECT_FALSE(registry.any_running()) << c.name;
  }
}

// The frame's stage after the command is gone: the shell and the job it left in its group
// both end, and neither is left as a process or a zombie.
TEST(EndRemainingChildren, EndsTheChildAndItsGroupAfterTheHandleIsGone) {
  ChildRegistry registry;
  StreamTable streams;
  pid_t shell = -1;
  pid_t job = -1;
  {
    ProgramWords words{{"sh", "-c", "sleep 100 & echo $!; wait"}, ChildStream::pipe()};
    words.grace = 200ms;
    Child child = testing::start_or_throw(registry, streams, words);
    shell = child.pid();
    job = std::atoi(testing::read_line(child.output().descriptor().number).c_str());
  }
  ASSERT_GT(job, 0);
  ASSERT_TRUE(registry.any_running());
  EventLoop loop(testing::make_reactor());
  EXPECT_EQ(end_remaining_children(loop, registry), nullptr) << "no termination signal came";
  EXPECT_FALSE(registry.any_running());
  EXPECT_FALSE(testing::process_exists(shell)) << "the shell is reaped";
  if (registry.reaps_orphans()) {
    EXPECT_FALSE(testing::process_exists(job)) << "the job, orphaned to this process, is reaped";
  } else {
    // Orphaned to init, which reaps it in its own time.
    EXPECT_TRUE(testing::wait_until_gone(job, 10s)) << "the job ended";
  }
}

// A termination signal while the frame ends its children: no more grace, SIGKILL at once.
TEST(EndRemainingChildren, ATerminationSignalDuringTheGraceSkipsTheRestOfIt) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    ChildRegistry registry;
    StreamTable streams;
    pid_t pid = -1;
    {
      Child child = testing::start_or_throw(registry, streams, ignoring_sigterm(60s));
      pid = child.pid();
      findings.expect(testing::read_line(child.output().descriptor().number) == "ready\n",
                      "the child is ready");
    }
    const auto began = std::chrono::steady_clock::now();
    EventLoop loop(testing::make_reactor());
    testing::RaiseWhenPending<std::string> ending(
        [](ChildRegistry& children) -> Task<std::string> {
          EndingChildren every = EndingChildren::every(children);
          co_await every;
          co_return every.terminated_by() != nullptr ? every.terminated_by() : "none";
        }(registry),
        {SIGTERM});
    const std::string signal = loop.block_on(ending);
    findings.expect(signal == "SIGTERM", "the stage says which signal came: " + signal);
    findings.expect(std::chrono::steady_clock::now() - began < 30s, "the grace was cut short");
    findings.expect(!registry.any_running(), "nothing is left");
    findings.expect(!testing::process_exists(pid), "the child is reaped");
    return findings;
  });
}

TEST(ChildRegistry, ARegistryEndingWithAChildStillRunningKillsIt) {
  pid_t pid = -1;
  {
    ChildRegistry registry;
    StreamTable streams;
    pid = testing::start_or_throw(registry, streams, ProgramWords{{"sleep", "100"}}).pid();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace tarvel
