// crowd of `tarvel_example_commands`, the model of a command with many tasks in one scope:
// its relay works beside them, and a termination signal ends every task and every child,
// leaving no process behind, with the frame's own report.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;
using namespace std::chrono_literals;

TEST(ProcessCrowd, PassesTheOutputOnBesideManyTasks) {
  const Outcome outcome = run(example({"crowd", "3000", "2", "printf", "a\\nb\\n"}));
  EXPECT_EQ(outcome.ending, Ending::exited(0));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out.rfind("a\nb\nRelayed 4 bytes in ", 0), 0U) << outcome.out;
}

TEST(ProcessCrowd, ASignalEndsEveryTaskAndEveryChildAndLeavesNothing) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  constexpr int k_extra = 20;
  TemporaryFile started;
  Pipe output = make_pipe();
  // Every run notes its number in the file; the relayed one also says it on the pipe.
  Spawn spawn = example({"crowd", "5000", std::to_string(k_extra), "sh", "-c",
                         "echo $$ >> \"$0\"; echo $$; exec sleep 100", started.path()});
  spawn.out = Slot::from(output.write);
  Child child(spawn);
  output.write.reset();
  std::vector<pid_t> pids;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((pids = numbers_in(started.contents())).size() < k_extra + 1 &&
         std::chrono::steady_clock::now() < deadline) {
    ::usleep(1000);
  }
  ASSERT_EQ(pids.size(), std::size_t{k_extra + 1});
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Outcome outcome = child.finish();
  const std::string out = read_to_end(output.read);
  // The relayed run's own line, then the frame's.
  EXPECT_EQ(out.substr(out.find('\n') + 1), k_failure_line);
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  for (const pid_t pid : pids) {
    if (!k_reaps_orphans) {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (exists(pid) && std::chrono::steady_clock::now() < until) ::usleep(1000);
    }
    EXPECT_FALSE(exists(pid)) << "process " << pid << " is left";
  }
}

}  // namespace
}  // namespace tarvel::process_test
