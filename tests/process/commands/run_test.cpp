// run of `tarvel_example_commands`, the model of a command that wraps a program: its output
// byte for byte, its exit code, the failures of a program that is killed or never starts, and
// what a termination signal or a timeout leaves behind, which must be nothing: every process
// the run started is gone, no zombie included, once tarvel has exited.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "scratch_files.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;
using namespace std::chrono_literals;

// Whether tarvel reaps the orphans of its children's groups itself (it is their subreaper);
// without, they go to init, which reaps them in its own time.
std::string signal_text(int number) {
  return "'sh' was killed by signal " + std::to_string(number) + " (" + ::strsignal(number) + ")";
}

// Bytes that are not all alike, so a byte out of place shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

// Reads up to and including the next line feed, for a run that goes on after it.
std::string read_line(const Fd& descriptor) {
  std::string line;
  char byte = 0;
  while (line.empty() || line.back() != '\n') {
    const ssize_t count = ::read(descriptor.get(), &byte, 1);
    if (count == 1) {
      line.push_back(byte);
    } else if (count == 0 || errno != EINTR) {
      break;
    }
  }
  return line;
}

// The numbers a line of the shell's `echo $$ $!` holds.
// Once tarvel has exited, none of the processes it started may exist: it reaped them itself.
// An orphan that went to init (a build without a subreaper) is only known to be ended: init
// reaps it in its own time, which the bound leaves room for.
void expect_none_left(const std::vector<pid_t>& started, const std::string& where) {
  for (const pid_t pid : started) {
    if (!k_reaps_orphans) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (exists(pid) && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
    }
    EXPECT_FALSE(exists(pid)) << where << ": process " << pid << " is left";
  }
}

TEST(ProcessRun, OutputPassesThroughByteForByte) {
  const std::string bytes = pattern(std::size_t{100} << 20);
  TemporaryFile input;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        ::write(input.descriptor().get(), bytes.data() + done, bytes.size() - done);
    ASSERT_GT(count, 0);
    done += static_cast<std::size_t>(count);
  }
  Spawn spawn = example({"run", "cat"});
  spawn.in = Slot::file(input.path());
  const Outcome outcome = run(spawn);
  EXPECT_EQ(outcome.ending, Ending::exited(0));
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(outcome.out.size(), bytes.size());
  EXPECT_TRUE(outcome.out == bytes) << "100 MB through cat differ";
}

TEST(ProcessRun, EndsWithTheProgramsCodeOrTheFailureOfOneThatWasKilledOrNeverRan) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    Ending ending;
  };
  const Case cases[] = {
      {"exit 0", {"run", "sh", "-c", "echo hi"}, "hi\n", "", Ending::exited(0)},
      {"exit 1",
       {"run", "sh", "-c", "echo to stderr >&2; exit 1"},
       "",
       "to stderr\n",
       Ending::exited(1)},
      {"exit 42, output without a last line feed",
       {"run", "sh", "-c", "printf partial; exit 42"},
       "partial",
       "",
       Ending::exited(42)},
      {"no -- needed before the program's own options",
       {"run", "echo", "-n", "--help"},
       "--help",
       "",
       Ending::exited(0)},
      {"killed by SIGSEGV after a partial line",
       {"run", "sh", "-c", "printf partial; kill -SEGV $$"},
       "partial\n" + std::string(k_failure_line),
       "tarvel: " + signal_text(SIGSEGV) + "\n",
       Ending::exited(3)},
      {"killed by SIGKILL",
       {"run", "sh", "-c", "kill -KILL $$"},
       std::string(k_failure_line),
       "tarvel: " + signal_text(SIGKILL) + "\n",
       Ending::exited(3)},
      {"a program that does not exist",
       {"run", "tarvel-no-such-program", "-x"},
       std::string(k_failure_line),
       "tarvel: could not run 'tarvel-no-such-program': " + os_text(ENOENT) + "\n",
       Ending::exited(3)},
      {"a path that is not a program",
       {"run", "/dev/null"},
       std::string(k_failure_line),
       "tarvel: could not run '/dev/null': " + os_text(EACCES) + "\n",
       Ending::exited(3)},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(example(c.arguments));
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.ending, c.ending) << c.name;
  }
}

// Like `yes | head -n 1`: once the reader has gone, the program meets the closed pipe and
// dies of SIGPIPE, its default, even when tarvel was started with SIGPIPE ignored.
TEST(ProcessRun, AProgramWhoseReaderLeavesDiesOfSigpipe) {
  for (const bool ignored_by_the_caller : {false, true}) {
    const char* where = ignored_by_the_caller ? "SIGPIPE ignored by the caller" : "SIGPIPE default";
    Pipe output = make_pipe();
    Spawn spawn = example({"run", "yes"});
    spawn.out = Slot::from(output.write);
    if (ignored_by_the_caller) spawn.ignored_signals = {SIGPIPE};
    Child child(spawn);
    output.write.reset();
    EXPECT_EQ(read_line(output.read), "y\n") << where;
    output.read.reset();
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.err, "tarvel: 'yes' was killed by signal " + std::to_string(SIGPIPE) + " (" +
                               ::strsignal(SIGPIPE) + ")\n")
        << where;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << where;
  }
}

// The program holds its three standard descriptors and nothing of tarvel's: not the reactor's,
// not the signal channel, not the process descriptor, not tarvel's end of the pipe.
TEST(ProcessRun, TheProgramHoldsNoDescriptorOfTheFrame) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  Pipe input = make_pipe();
  Pipe output = make_pipe();
  Spawn spawn = example({"run", "sh", "-c", "echo $$; read line; ls /proc/$$/fd"});
  spawn.in = Slot::from(input.read);
  spawn.out = Slot::from(output.write);
  Child child(spawn);
  input.read.reset();
  output.write.reset();
  const std::vector<pid_t> shell = numbers_in(read_line(output.read));
  ASSERT_EQ(shell.size(), 1u);
  // Listed by the shell itself, which has no descriptor of its own open while `ls` runs.
  ASSERT_EQ(::write(input.write.get(), "\n", 1), 1);
  input.write.reset();
  const std::string listed = read_to_end(output.read);
  EXPECT_EQ(listed, "0\n1\n2\n");
  EXPECT_EQ(child.finish().ending, Ending::exited(0));
}

// SIGTERM to tarvel while the program runs: the program's group gets SIGTERM, and SIGKILL once
// the grace is over, and tarvel exits with the report once every process of it is reaped.
TEST(ProcessRun, ASignalEndsTheProgramAndItsGroupAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"a program that ends on SIGTERM", {"run", "sh", "-c", "echo $$; exec sleep 100"}},
      {"one that ignores it",
       {"run", "--grace", "0.2", "sh", "-c", "trap '' TERM; echo $$; exec sleep 100"}},
      {"a job of the program in its group", {"run", "sh", "-c", "sleep 100 & echo $$ $!; wait"}},
      {"a job that ignores SIGTERM",
       // Ignored before the job starts, so that it ignores SIGTERM from its first moment on.
       {"run", "--grace", "0.2", "sh", "-c", "trap '' TERM; sleep 100 & echo $$ $!; wait"}},
  };
  for (const Case& c : cases) {
    Pipe output = make_pipe();
    Spawn spawn = example(c.arguments);
    spawn.out = Slot::from(output.write);
    Child child(spawn);
    output.write.reset();
    const std::string line = read_line(output.read);
    const std::vector<pid_t> started = numbers_in(line);
    ASSERT_FALSE(started.empty()) << c.name;
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << c.name;
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0) << c.name;
    const Outcome outcome = child.finish();
    EXPECT_EQ(read_to_end(output.read), k_failure_line) << c.name;
    EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << c.name;
    expect_none_left(started, c.name);
  }
}

TEST(ProcessRun, ATimeoutEndsAProgramThatNeverEndsWithAVerdict) {
  const Outcome outcome =
      run(example({"run", "--timeout", "0.2", "sh", "-c", "echo $$; exec sleep 100"}));
  const std::size_t line_end = outcome.out.find('\n');
  ASSERT_NE(line_end, std::string::npos) << outcome.out;
  const std::vector<pid_t> started = numbers_in(outcome.out.substr(0, line_end + 1));
  EXPECT_EQ(outcome.out.substr(line_end + 1),
            "'sh' was still running after 0.2 and was ended; retry with a longer --timeout if it "
            "needs more time.\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  expect_none_left(started, "the program that timed out");
}

// The program ended, and the run with its code; its job ignores SIGTERM, so the frame is
// waiting out the job's grace when SIGTERM comes: the grace is cut short, and the run, which
// has not ended yet, ends as that signal ends it.
TEST(ProcessRun, ASignalWhileTheFrameEndsWhatIsLeftSkipsTheGraceAndEndsTheRun) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  Pipe output = make_pipe();
  Spawn spawn =
      example({"run", "--grace", "60", "sh", "-c", "trap '' TERM; sleep 100 & echo $$ $!"});
  spawn.out = Slot::from(output.write);
  Child child(spawn);
  output.write.reset();
  const std::string line = read_line(output.read);
  const std::vector<pid_t> started = numbers_in(line);
  ASSERT_EQ(started.size(), 2u) << line;
  // The shell reaped, the command is over: the frame waits for the job's grace.
  const auto settled_by = std::chrono::steady_clock::now() + 30s;
  while (exists(started[0]) && std::chrono::steady_clock::now() < settled_by) ::usleep(1000);
  ASSERT_FALSE(exists(started[0]));
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Outcome outcome = child.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 30s) << "the 60 s grace was cut short";
  EXPECT_EQ(read_to_end(output.read), k_failure_line);
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  expect_none_left(started, "after the signal");
}

// The shell ends at once, its background job keeps the pipe open: the run ends with the
// shell, exit 0, and the frame ends the job quietly.
TEST(ProcessRun, EndsWhenTheProgramEndsThoughItsJobHoldsThePipe) {
  const auto began = std::chrono::steady_clock::now();
  const Outcome outcome = run(example({"run", "sh", "-c", "sleep 1000 & echo $!"}));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s)
      << "it ended when the shell ended, not when the job closed the pipe";
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
  const std::vector<pid_t> job = numbers_in(outcome.out);
  ASSERT_EQ(job.size(), 1u) << outcome.out;
  expect_none_left(job, "the job");
}

// Standard output that refuses the bytes for a reason of its own (a full device, the file-size
// limit) fails the run with that error, not with the SIGPIPE its program then meets; the
// program is ended and reaped all the same, though it never writes again.
TEST(ProcessRun, StandardOutputsOwnFailureComesBeforeTheProgramsSigpipe) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TemporaryFile input;
  const std::string bytes = pattern(std::size_t{1} << 20);
  ASSERT_EQ(::write(input.descriptor().get(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    // What the shell runs once it has written its number; a complaint of the program's own
    // about the closed pipe is not the run's text.
    const char* program;
    int error;
    bool limited;
  };
  const Case cases[] = {
      {"a full device", "exec cat", ENOSPC, false},
      {"the file-size limit", "exec cat", EFBIG, true},
      {"a program that ignores SIGPIPE and writes on", "trap '' PIPE; exec cat 2>/dev/null", ENOSPC,
       false},
      {"a program that never writes again", "cat; exec sleep 100", EFBIG, true},
  };
  for (const Case& c : cases) {
    const std::string numbered = scratch.path_of(std::string("pid-") + std::to_string(&c - cases));
    Spawn spawn = example({"run", "sh", "-c", "echo $$ > " + numbered + "; " + c.program});
    spawn.in = Slot::file(input.path());
    spawn.out =
        Slot::file(c.limited ? scratch.file(std::string("out-") + std::to_string(&c - cases), "")
                             : "/dev/full");
    if (c.limited) spawn.file_size_limit = 64 * 1024;
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.err, "tarvel: " + os_text(c.error) + "\n") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << c.name;
    const std::vector<pid_t> started = numbers_in(read_file(numbered));
    ASSERT_EQ(started.size(), 1u) << c.name;
    expect_none_left(started, c.name);
  }
}

// The program starts in the directory --cd names, with each --env variable set over this
// process's environment; a variable without a name, or a directory it cannot enter, is
// named in the diagnostic.
TEST(ProcessRun, GivesTheProgramItsDirectoryAndEnvironment) {
  ScratchDirectory scratch;
  const std::string missing = scratch.path_of("missing");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    Ending ending;
  };
  const Case cases[] = {
      {"a directory and two variables, one set twice",
       {"run", "--cd", "/", "--env", "A=1", "--env", "B=x=y", "--env", "A=2", "sh", "-c",
        "pwd; echo \"$A $B $KEPT\""},
       "/\n2 x=y kept\n",
       "",
       Ending::exited(0)},
      {"an empty value",
       {"run", "--env", "A=", "sh", "-c", "echo \"[${A-unset}]\""},
       "[]\n",
       "",
       Ending::exited(0)},
      {"a directory that does not exist",
       {"run", "--cd", missing, "true"},
       std::string(k_failure_line),
       "tarvel: could not change to directory '" + missing + "' for 'true': " + os_text(ENOENT) +
           "\n",
       Ending::exited(3)},
      {"a variable without a name",
       {"run", "--env", "A=1", "--env", "=1", "true"},
       std::string(k_verdict),
       "error: invalid value '=1' for '--env <NAME=VALUE>': expected NAME=VALUE, a name before "
       "the '='\n\nUsage: tarvel run --env <NAME=VALUE>\n\n"
       "For more information, try 'tarvel run --help'.\n",
       Ending::exited(1)},
  };
  for (const Case& c : cases) {
    Spawn spawn = example(c.arguments);
    spawn.environment.emplace_back("KEPT=kept");
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.ending, c.ending) << c.name;
  }
}

// The verdict starts a line of its own only when the program's output ended mid-line.
TEST(ProcessRun, ATimeoutVerdictStartsALineOnlyAfterOutputEndedMidLine) {
  const std::string verdict =
      "'sh' was still running after 0.1 and was ended; retry with a longer --timeout if it "
      "needs more time.\n";
  struct Case {
    const char* name;
    const char* script;
    std::string out;
  };
  const Case cases[] = {
      {"nothing printed", "exec sleep 100", verdict},
      {"a whole line", "echo a; exec sleep 100", "a\n" + verdict},
      {"mid-line", "printf a; exec sleep 100", "a\n" + verdict},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(example({"run", "--timeout", "0.1", "sh", "-c", c.script}));
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << c.name;
  }
}

// The state letters of tarvel's children now, from /proc ('Z' for a zombie).
std::string states_of_children(pid_t parent) {
  std::string states;
  std::string list;
  {
    Fd file(
        ::open(("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children")
                   .c_str(),
               O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return states;
    list = read_to_end(file);
  }
  for (const pid_t child : numbers_in(list)) {
    Fd stat(::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat.valid()) continue;
    const std::string text = read_to_end(stat);
    const std::size_t name_end = text.rfind(')');
    if (name_end != std::string::npos && name_end + 2 < text.size()) states += text[name_end + 2];
  }
  return states;
}

// Orphans that end while the run goes on are reaped as they end: none is ever a zombie.
TEST(ProcessRun, OrphansThatEndWhileTheProgramRunsAreReapedAtOnce) {
  if (!k_reaps_orphans) GTEST_SKIP() << "without a subreaper, orphans are init's to reap";
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  Pipe output = make_pipe();
  Spawn spawn = example({"run", "sh", "-c",
                         "for i in 1 2 3 4 5 6 7 8; do (sleep 0.05 &); done; echo started; "
                         "sleep 0.6; echo done"});
  spawn.out = Slot::from(output.write);
  Child child(spawn);
  output.write.reset();
  ASSERT_EQ(read_line(output.read), "started\n");
  ::usleep(400000);
  EXPECT_EQ(states_of_children(child.pid()).find('Z'), std::string::npos)
      << "tarvel's children: " << states_of_children(child.pid());
  EXPECT_EQ(read_to_end(output.read), "done\n");
  EXPECT_EQ(child.finish().ending, Ending::exited(0));
}

// Processes that left the program's group on purpose became tarvel's as it adopted them:
// once the program is over they are ended as the program's group is, and nothing is left.
TEST(ProcessRun, WhatLeftTheGroupIsEndedOnceTheProgramIsOver) {
  if (!k_reaps_orphans) GTEST_SKIP() << "without a subreaper, they go to init, beyond reach";
  struct Case {
    const char* name;
    // Prints the numbers of what it leaves behind, one line, then writes to the file READY;
    // the program ends once it has, however long a loaded machine takes to get there.
    std::string script;
  };
  const std::string wait_until_ready = "until [ -s READY ]; do sleep 0.01; done";
  const Case cases[] = {
      {"setsid -f", "setsid -f sh -c 'echo $$; echo >READY; exec sleep 100'; " + wait_until_ready},
      {"a double fork with setsid",
       "(setsid sh -c 'sleep 100 & echo $!; echo >READY' &); " + wait_until_ready},
      {"setpgid in a grandchild whose parent was ended",
       "sh -c 'perl -e \"\\$| = 1; setpgrp(0, 0); print \\$\\$, qq(\\n); "
       "open(my \\$ready, q(>), q(READY)); print \\$ready qq(\\n); close(\\$ready); "
       "sleep 100\" & wait' & " +
           wait_until_ready},
      {"one that ignores SIGTERM in a session of its own",
       "setsid -f sh -c 'trap \"\" TERM; echo $$; echo >READY; while :; do sleep 0.05; done'; " +
           wait_until_ready},
  };
  for (const Case& c : cases) {
    const TemporaryFile ready;
    std::string script = c.script;
    for (std::size_t at = script.find("READY"); at != std::string::npos;
         at = script.find("READY", at)) {
      script.replace(at, 5, ready.path());
      at += ready.path().size();
    }
    Pipe output = make_pipe();
    Spawn spawn = example({"run", "--grace", "0.3", "sh", "-c", script});
    spawn.out = Slot::from(output.write);
    Child child(spawn);
    output.write.reset();
    const std::vector<pid_t> left = numbers_in(read_line(output.read));
    ASSERT_EQ(left.size(), 1u) << c.name;
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name;
    expect_none_left(left, c.name);
  }
}

// The children of a process as /proc lists them; empty where it does not.
std::vector<pid_t> children_of(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::vector<pid_t> children;
  if (FILE* file = std::fopen(path.c_str(), "re")) {
    int number = 0;
    while (std::fscanf(file, "%d", &number) == 1) children.push_back(number);
    std::fclose(file);
  }
  return children;
}

// SIGTERM the moment the child exists, before the frame's watcher may have had its first
// turn: the run ends with the report and the child is ended with it, every time.
TEST(ProcessRun, ASignalAsSoonAsTheChildExistsEndsTheRunAndTheChild) {
  if (::access("/proc/self/task", F_OK) != 0) GTEST_SKIP() << "no /proc to find the child by";
  for (int round = 0; round < 20; ++round) {
    const std::string where = "round " + std::to_string(round);
    // Files, not pipes: a child left behind would hold a pipe open for its whole sleep.
    const TemporaryFile error_output;
    Spawn spawn = example({"run", "sleep", "100"});
    spawn.out = Slot::file("/dev/null");
    spawn.err = Slot::file(error_output.path());
    Child child(spawn);
    std::vector<pid_t> started;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (started.empty() && !child.has_ended() && std::chrono::steady_clock::now() < deadline)
      started = children_of(child.pid());
    ASSERT_EQ(started.size(), 1u) << where;
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0) << where;
    const Outcome outcome = child.finish();
    EXPECT_EQ(error_output.contents(), "tarvel: terminated by SIGTERM\n") << where;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << where;
    expect_none_left(started, where);
    if (exists(started[0])) (void)::kill(started[0], SIGKILL);
  }
}

// Whether a process of that number exists and is not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t after_name = line.rfind(')');
  return after_name == std::string::npos || line.compare(after_name, 3, ") Z") != 0;
}

// Where a program is, found in this process's PATH; empty when it is nowhere.
std::string found_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/bin:/usr/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    std::string candidate = directory;
    candidate.append("/").append(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// tarvel killed in a way no handler of its own sees (SIGKILL, from itself, a supervisor or to
// the caller's whole group) or by a fatal signal: its child gets SIGKILL from the kernel and
// is gone at once, where before it ran on under init. A process the child started is beyond
// that: it is orphaned, and runs on under init (or the caller's subreaper).
TEST(ProcessRun, TheChildDiesWithTarvelHoweverTarvelDies) {
  if (!TARVEL_CHILDREN_DIE_WITH_IT) GTEST_SKIP() << "this build has no parent-death signal";
  const std::string timeout = found_in_path("timeout");
  const std::string setsid = found_in_path("setsid");
  // No core file to write: the fatal signals end tarvel at once.
  rlimit core_before{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core_before), 0);
  const rlimit no_core{0, core_before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  enum class How { Signal, Supervisor, CallerGroup };
  struct Case {
    const char* name;
    How how;
    int signal;
    const char* script;
  };
  const Case cases[] = {
      {"kill -9", How::Signal, SIGKILL, "echo $$; exec sleep 100"},
      {"SIGQUIT", How::Signal, SIGQUIT, "echo $$; exec sleep 100"},
      {"SIGSEGV", How::Signal, SIGSEGV, "echo $$; exec sleep 100"},
      {"SIGABRT", How::Signal, SIGABRT, "echo $$; exec sleep 100"},
      {"timeout -s KILL", How::Supervisor, SIGKILL, "echo $$; exec sleep 100"},
      {"killpg(SIGKILL) of the caller's group", How::CallerGroup, SIGKILL,
       "echo $$; exec sleep 100"},
      {"kill -9, the child with a job of its own", How::Signal, SIGKILL,
       "sleep 100 & echo $$ $!; wait"},
  };
  for (const Case& c : cases) {
    if (c.how == How::Supervisor && timeout.empty()) continue;
    if (c.how == How::CallerGroup && setsid.empty()) continue;
    const TemporaryFile error_output;
    Pipe output = make_pipe();
    const std::vector<std::string> command = {"run", "sh", "-c", c.script};
    Spawn spawn = example(command);
    if (c.how == How::Supervisor) {
      spawn.binary = timeout;
      spawn.argv = {"timeout", "-s", "KILL", "0.5", TARVEL_EXAMPLE_COMMANDS_BINARY};
      spawn.argv.insert(spawn.argv.end(), command.begin(), command.end());
    } else if (c.how == How::CallerGroup) {
      // A group of its own, as a shell gives a job, for the signal to the whole of it.
      spawn.binary = setsid;
      spawn.argv = {"setsid", TARVEL_EXAMPLE_COMMANDS_BINARY};
      spawn.argv.insert(spawn.argv.end(), command.begin(), command.end());
    }
    spawn.out = Slot::from(output.write);
    spawn.err = Slot::file(error_output.path());
    Child child(spawn);
    output.write.reset();
    const std::vector<pid_t> started = numbers_in(read_line(output.read));
    ASSERT_FALSE(started.empty()) << c.name;
    if (c.how == How::Signal) {
      ASSERT_EQ(::kill(child.pid(), c.signal), 0) << c.name;
    } else if (c.how == How::CallerGroup) {
      ASSERT_EQ(::kill(-child.pid(), c.signal), 0) << c.name;
    }
    const Outcome outcome = child.finish();
    // timeout signals its whole group, itself included. The sanitizers' runtime catches
    // SIGSEGV, reports it and exits: 1, or the exit code of whichever sanitizer's handler
    // took it (86 or 87, as the sanitize build sets them).
    const bool caught = k_address_sanitizer && c.signal == SIGSEGV;
    if (caught) {
      EXPECT_FALSE(outcome.ending.signalled) << c.name;
      EXPECT_TRUE(outcome.ending.value == 1 || outcome.ending.value == 86 ||
                  outcome.ending.value == 87)
          << c.name << ": " << describe(outcome.ending);
    } else {
      EXPECT_EQ(outcome.ending, Ending::killed_by(c.signal)) << c.name;
    }
    const auto ended = std::chrono::steady_clock::now();
    // The kernel's signal is sent as tarvel ends; the bound is only for a loaded machine.
    // Dead is enough: its zombie is init's to reap, in init's own time.
    while (running(started[0]) && std::chrono::steady_clock::now() - ended < 5s) ::usleep(1000);
    EXPECT_FALSE(running(started[0])) << c.name << ": the child is left";
    if (started.size() > 1) {
      EXPECT_TRUE(running(started[1])) << c.name << ": the job is orphaned, not ended";
      (void)::kill(started[1], SIGKILL);
    }
    for (const pid_t pid : started) (void)::kill(pid, SIGKILL);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core_before), 0);
}

}  // namespace
}  // namespace tarvel::process_test
