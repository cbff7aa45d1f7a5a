// Job control, seen from a shell's side: the program runs as a background job of a session
// on a terminal of its own (tarvel_session_leader). Reading the terminal, or writing it under
// `stty tostop`, stops it, as any program is stopped; `kill %1` (a termination signal, then
// SIGCONT) then ends it with the failure report, where it used to stop again for ever; and a
// job that gets no termination goes on once brought to the foreground.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

struct BackgroundJob {
  std::unique_ptr<Child> leader;
  Fd control;  // 'f': bring the job to the foreground
  pid_t job = -1;
};

// `in`: the terminal is the job's standard input; else its standard output.
BackgroundJob start(const Terminal& terminal, bool in, const std::string& binary,
                    const std::vector<std::string>& arguments) {
  Pipe control = make_pipe();
  Spawn spawn;
  spawn.binary = TARVEL_SESSION_LEADER_BINARY;
  spawn.argv = {"leader", ::ptsname(terminal.controller.get()), in ? "in" : "out", binary};
  spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
  spawn.in = Slot::from(control.read);
  BackgroundJob started;
  started.leader = std::make_unique<Child>(spawn);
  control.read.reset();
  started.control = std::move(control.write);
  if (const std::optional<pid_t> job = wait_for_first_child_of(started.leader->pid())) {
    started.job = *job;
  }
  return started;
}

class ProcessJobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
    terminal = open_terminal(/*raw=*/false);
    if (!terminal) GTEST_SKIP() << "no pseudo-terminal here";
  }
  std::optional<Terminal> terminal;
};

TEST_F(ProcessJobControl, AStoppedBackgroundJobEndsOnATerminationAndTheContinueThatFollows) {
  struct Case {
    const char* name;
    bool terminal_is_input;
    std::string binary;
    std::vector<std::string> arguments;
    std::string out;  // what reaches the job's standard output, the test's pipe
  };
  const Case cases[] = {
      {"reading the terminal (SIGTTIN)",
       true,
       TARVEL_EXAMPLE_COMMANDS_BINARY,
       {"count"},
       std::string(k_failure_line)},
      // Standard output is the terminal, which takes nothing from a background job: the
      // report's line there is dropped, and its detail reaches standard error.
      {"writing it under tostop (SIGTTOU)", false, TARVEL_EMPTY_TABLE_BINARY, {"-V"}, ""},
  };
  termios mode{};
  ASSERT_EQ(::tcgetattr(terminal->device.get(), &mode), 0);
  mode.c_lflag |= TOSTOP;
  ASSERT_EQ(::tcsetattr(terminal->device.get(), TCSANOW, &mode), 0);
  for (const Case& c : cases) {
    for (const TerminationSignal& signal : k_termination_signals) {
      const std::string row = std::string(c.name) + ", " + signal.name;
      BackgroundJob job = start(*terminal, c.terminal_is_input, c.binary, c.arguments);
      ASSERT_GT(job.job, 0) << row;
      ASSERT_TRUE(wait_until_stopped(job.job)) << row << ": the job was not stopped";
      ASSERT_EQ(::kill(job.job, signal.number), 0) << row;
      ASSERT_EQ(::kill(job.job, SIGCONT), 0) << row;
      job.control.reset();
      const Outcome outcome = job.leader->finish();
      EXPECT_EQ(outcome.ending, Ending::exited(3)) << row;
      EXPECT_EQ(outcome.out, c.out) << row;
      EXPECT_EQ(outcome.err, "tarvel: terminated by " + std::string(signal.name) + "\n") << row;
    }
  }
}

TEST_F(ProcessJobControl, ABackgroundJobWithoutATerminationStopsAndGoesOnInTheForeground) {
  BackgroundJob job = start(*terminal, true, TARVEL_EXAMPLE_COMMANDS_BINARY, {"count"});
  ASSERT_GT(job.job, 0);
  ASSERT_TRUE(wait_until_stopped(job.job)) << "a background read stops the job";
  const char foreground = 'f';
  ASSERT_EQ(::write(job.control.get(), &foreground, 1), 1);
  const std::string input = "abc\n\x04";
  ASSERT_EQ(::write(terminal->controller.get(), input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  job.control.reset();
  const Outcome outcome = job.leader->finish();
  EXPECT_EQ(outcome.out, "Standard input held 4 bytes.\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
}

}  // namespace
}  // namespace tarvel::process_test
