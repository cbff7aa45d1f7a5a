// Job control, seen from a shell's side: the program runs as a background job of a session
// on a terminal of its own (tarvel_session_leader). Reading the terminal, or writing it under
// `stty tostop`, stops it, as any program is stopped; `kill %1` (a termination signal, then
// SIGCONT) then ends it with the failure report, where it used to stop again for ever; and a
// job that gets no termination goes on once brought to the foreground.
//
// Then `run` under an interactive shell on a terminal (tarvel_terminal_session), typed as a
// user types: ^Z stops tarvel and its child, `fg` continues both, the child reads a line
// from the terminal, and ^C ends both with the report. And a run stopped and continued by
// signals to tarvel alone takes its child along.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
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

// Whether children start through the routine that can share tarvel's process group
// (children/child_routine.h); the portable start gives each a group of its own.
constexpr bool k_child_routine = TARVEL_CHILDREN_DIE_WITH_IT;

// The state letter of /proc/PID/stat, or nothing once the process is gone.
std::optional<char> state_of(pid_t process) {
  std::string stat;
  {
    Fd file(::open(("/proc/" + std::to_string(process) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    stat = read_to_end(file);
  }
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
  return stat[name_end + 2];
}

// Waits until it has been continued: it exists and is stopped no more.
bool wait_until_going(pid_t process) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<char> state = state_of(process);
    if (state && *state != 'T' && *state != 't') return true;
    ::usleep(1000);
  }
  return false;
}

// Waits until the process runs the program of that name (its comm), past its start.
bool wait_until_running_program(pid_t process, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    Fd file(::open(("/proc/" + std::to_string(process) + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    if (read_to_end(file) == name + "\n") return true;
    ::usleep(1000);
  }
  return false;
}

// An interactive shell on a terminal of its own; the test types into the terminal and reads
// what it shows.
class ShellSession {
 public:
  explicit ShellSession(Terminal& terminal) : terminal_(terminal) {
    Spawn spawn;
    spawn.binary = TARVEL_TERMINAL_SESSION_BINARY;
    spawn.argv = {"session",     ::ptsname(terminal.controller.get()),
                  "/bin/bash",   "--norc",
                  "--noprofile", "--noediting",
                  "-i"};
    spawn.environment = {"PS1=ready> ", "PATH=/usr/bin:/bin", "TERM=dumb"};
    shell_ = std::make_unique<Child>(spawn);
  }
  ShellSession(const ShellSession&) = delete;
  ShellSession& operator=(const ShellSession&) = delete;

  // The process group the shell gave the terminal's foreground, once it is not the shell's
  // own: the job of the command just typed, numbered as its first process.
  std::optional<pid_t> foreground_job() const {
    const pid_t shell = ::tcgetpgrp(terminal_.controller.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t foreground = ::tcgetpgrp(terminal_.controller.get());
      if (foreground > 0 && foreground != shell) return foreground;
      ::usleep(1000);
    }
    return std::nullopt;
  }

  void type(const std::string& text) const {
    ASSERT_EQ(::write(terminal_.controller.get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }

  // Reads what the terminal shows until `text` shows after what an earlier call matched.
  bool shows(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const std::size_t found = seen_.find(text, matched_);
      if (found != std::string::npos) {
        matched_ = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{terminal_.controller.get(), POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(terminal_.controller.get(), buffer, sizeof buffer);
      if (got <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  const std::string& seen() const noexcept { return seen_; }

  Outcome leave() {
    type("exit\n");
    return shell_->finish();
  }

 private:
  Terminal& terminal_;
  std::unique_ptr<Child> shell_;
  std::string seen_;
  std::size_t matched_ = 0;
};

TEST_F(ProcessJobControl, UnderAnInteractiveShellTheRunAndItsChildAreOneJob) {
  ShellSession shell(*terminal);
  ASSERT_TRUE(shell.shows("ready> ")) << escaped(shell.seen());
  shell.type(std::string(TARVEL_EXAMPLE_COMMANDS_BINARY) + " run sleep 100\n");
  const std::optional<pid_t> run = shell.foreground_job();
  ASSERT_TRUE(run);
  const std::optional<pid_t> sleeper = wait_for_first_child_of(*run);
  ASSERT_TRUE(sleeper);
  // Typed at once, ^Z may come while the child is still being started: that start must not
  // take the stop (it would hold tarvel, which waits for it, for good), and the child stops
  // all the same. The portable start (posix_spawn) cannot keep a stop from the child before
  // it leaves tarvel's group, so there the test waits until the child runs its program.
  if (!k_child_routine) {
    ASSERT_TRUE(wait_until_running_program(*sleeper, "sleep"));
  }
  shell.type("\x1a");
  EXPECT_TRUE(wait_until_stopped(*run)) << "^Z stops tarvel";
  EXPECT_TRUE(wait_until_stopped(*sleeper)) << "^Z stops its child";
  ASSERT_TRUE(shell.shows("ready> ")) << escaped(shell.seen());

  shell.type("fg\n");
  EXPECT_TRUE(wait_until_going(*run)) << "fg continues tarvel";
  EXPECT_TRUE(wait_until_going(*sleeper)) << "fg continues its child";

  shell.type("\x03");
  // Both got SIGINT: the run ends with the report of whichever end it saw first, its own
  // termination or the child's death by the signal.
  EXPECT_TRUE(shell.shows(std::string(k_failure_line).substr(0, 14))) << escaped(shell.seen());
  ASSERT_TRUE(shell.shows("ready> ")) << escaped(shell.seen());
  EXPECT_TRUE(shell.seen().find("tarvel: terminated by SIGINT") != std::string::npos ||
              shell.seen().find("tarvel: 'sleep' was killed by signal " + std::to_string(SIGINT)) !=
                  std::string::npos)
      << escaped(shell.seen());
  shell.type("echo \"code $?\"\n");
  EXPECT_TRUE(shell.shows("code 3")) << escaped(shell.seen());
  EXPECT_FALSE(exists(*sleeper)) << "^C ended the child, and tarvel reaped it";
  EXPECT_EQ(shell.leave().ending, Ending::exited(0));
}

TEST_F(ProcessJobControl, UnderAnInteractiveShellTheChildReadsATypedLine) {
  if (!k_child_routine) {
    GTEST_SKIP() << "the portable start gives every child a group of its own, which the "
                    "terminal stops on a read";
  }
  ShellSession shell(*terminal);
  ASSERT_TRUE(shell.shows("ready> ")) << escaped(shell.seen());
  shell.type(std::string(TARVEL_EXAMPLE_COMMANDS_BINARY) +
             " run sh -c 'read x; echo \"got $x\"'\n");
  const std::optional<pid_t> run = shell.foreground_job();
  ASSERT_TRUE(run);
  ASSERT_TRUE(wait_for_first_child_of(*run));
  shell.type("a typed line\n");
  EXPECT_TRUE(shell.shows("got a typed line")) << escaped(shell.seen());
  ASSERT_TRUE(shell.shows("ready> ")) << escaped(shell.seen());
  shell.type("echo \"code $?\"\n");
  EXPECT_TRUE(shell.shows("code 0")) << escaped(shell.seen());
  EXPECT_EQ(shell.leave().ending, Ending::exited(0));
}

// Without a terminal, the child has a group of its own, which no terminal signal reaches:
// tarvel passes its stop and its continue on. SIGTSTP, SIGTTIN and SIGTTOU sent to tarvel
// alone stop both; SIGCONT to tarvel alone continues both; and SIGTERM then ends the run.
TEST(ProcessJobControlSignals, ARunStoppedAndContinuedAloneTakesItsChildAlong) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  Spawn spawn = example({"run", "sleep", "100"});
  spawn.own_process_group = true;
  Child run(spawn);
  const std::optional<pid_t> sleeper = wait_for_first_child_of(run.pid());
  ASSERT_TRUE(sleeper);
  struct Stop {
    int number;
    const char* name;
  };
  for (const Stop stop :
       {Stop{SIGTSTP, "SIGTSTP"}, Stop{SIGTTIN, "SIGTTIN"}, Stop{SIGTTOU, "SIGTTOU"}}) {
    ASSERT_EQ(::kill(run.pid(), stop.number), 0) << stop.name;
    EXPECT_TRUE(wait_until_stopped(run.pid())) << stop.name << " stops tarvel";
    EXPECT_TRUE(wait_until_stopped(*sleeper)) << stop.name << " stops its child";
    ASSERT_EQ(::kill(run.pid(), SIGCONT), 0) << stop.name;
    EXPECT_TRUE(wait_until_going(run.pid())) << "after " << stop.name;
    EXPECT_TRUE(wait_until_going(*sleeper)) << "after " << stop.name << ", its child";
  }
  ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
  const Outcome outcome = run.finish();
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  EXPECT_FALSE(exists(*sleeper));
}

}  // namespace
}  // namespace tarvel::process_test
