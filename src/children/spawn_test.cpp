// Starting programs: what a child begins with, and what a program that cannot start gives.
#include "children/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "children/registry.h"
#include "children/spawn_calls.h"
#include "support/child_programs.h"
#include "support/fresh_process.h"
#include "support/scratch_directory.h"

namespace tarvel {
namespace {

using testing::Findings;
using testing::ProgramWords;
using testing::ScratchDirectory;
using testing::wait_for;

std::string os_text(int number) {
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

// The descriptors this process has open, from /proc, without the one that reads it.
std::set<int> open_descriptors() {
  std::set<int> numbers;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return numbers;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    numbers.insert(std::atoi(entry->d_name));
  }
  numbers.erase(::dirfd(directory));
  ::closedir(directory);
  return numbers;
}

bool has_no_child() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

int spawn_refused(SpawnPlan&, pid_t*) { return EAGAIN; }

TEST(Spawn, AProgramThatCannotRunIsAFailureNamingItAndLeavesNothingBehind) {
  char directory_template[] = "/tmp/tarvel-spawn-test-XXXXXX";
  ASSERT_NE(::mkdtemp(directory_template), nullptr);
  const std::string directory = directory_template;
  const std::string not_executable = directory + "/data";
  const std::string not_a_program = directory + "/garbage";
  const int data = ::open(not_executable.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(data, 0);
  ::close(data);
  const int garbage = ::open(not_a_program.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  ASSERT_GE(garbage, 0);
  ASSERT_EQ(::write(garbage, "\x01\x02\x03\x04", 4), 4);
  ::close(garbage);

  struct Case {
    std::string name;
    std::string shown;
    int error;
  };
  const Case cases[] = {
      {"tarvel-no-such-program", "tarvel-no-such-program", ENOENT},
      {directory + "/missing", directory + "/missing", ENOENT},
      {not_executable, not_executable, EACCES},
      {directory, directory, EACCES},
      {not_a_program, not_a_program, ENOEXEC},
      {"no\x1b[31msuch", "no\\x1b[31msuch", ENOENT},
      {"", "", ENOENT},
  };
  for (const Case& c : cases) {
    const std::set<int> before = open_descriptors();
    ChildRegistry registry;
    StreamTable streams;
    ProgramWords words{{c.name, "an argument"}, ChildStream::pipe(), ChildStream::pipe()};
    Result<Child, SystemError> started =
        registry.start(words.program(), streams, standard_output());
    ASSERT_FALSE(started.ok()) << c.shown;
    EXPECT_EQ(Failure(started.error()).render_chain(),
              "could not run '" + c.shown + "': " + os_text(c.error))
        << c.shown;
    EXPECT_EQ(open_descriptors(), before) << c.shown << ": its pipes are closed";
    EXPECT_TRUE(has_no_child()) << c.shown << ": no child exits 127 in its place";
  }
  ::unlink(not_executable.c_str());
  ::unlink(not_a_program.c_str());
  ::rmdir(directory.c_str());
}

TEST(Spawn, ASpawnTheSystemRefusesAndAWordWithANulAreFailuresToo) {
  const std::set<int> before = open_descriptors();
  {
    ScopedSpawnCall<decltype(SpawnCalls::start)> refused(&SpawnCalls::start, spawn_refused);
    ChildRegistry registry;
    StreamTable streams;
    Result<Child, SystemError> started =
        registry.start(ProgramWords{{"true"}, ChildStream::pipe(), ChildStream::pipe()}.program(),
                       streams, standard_output());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(Failure(started.error()).render_chain(), "could not run 'true': " + os_text(EAGAIN));
  }
  EXPECT_EQ(open_descriptors(), before);
  ChildRegistry registry;
  StreamTable streams;
  const std::string_view with_nul("a\0b", 3);
  Result<Child, SystemError> started =
      registry.start(ProgramWords{{"echo", with_nul}}.program(), streams, standard_output());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(Failure(started.error()).render_chain(), "could not run 'echo': " + os_text(EINVAL));
  EXPECT_TRUE(has_no_child());
}

// What the program finds at its start, read from /proc while it runs `cat` between two
// lines: no signal ignored though this process ignores several, and blocks some, an empty
// mask, a group of its own and no descriptor but its three, though this process holds one
// that is not close-on-exec.
TEST(Spawn, TheChildStartsWithDefaultSignalsAnEmptyMaskItsOwnGroupAndOnlyItsThreeStreams) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (const int number :
         {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGTTIN, SIGTTOU, SIGUSR2, SIGPROF}) {
      ::sigaction(number, &ignore, nullptr);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    const int leaked = ::dup(0);
    findings.expect(leaked >= 3 && (::fcntl(leaked, F_GETFD) & FD_CLOEXEC) == 0,
                    "the test holds a descriptor that is not close-on-exec");

    ChildRegistry registry;
    StreamTable streams;
    ProgramWords words{{"cat"}, ChildStream::pipe(), ChildStream::pipe()};
    Child child = testing::start_or_throw(registry, streams, words);
    const int input = child.input().descriptor().number;
    const int output = child.output().descriptor().number;
    findings.expect((::fcntl(input, F_GETFL) & O_NONBLOCK) != 0, "our end is non-blocking");
    findings.expect((::fcntl(input, F_GETFD) & FD_CLOEXEC) != 0, "our end is close-on-exec");
    // Once a line has come back through it, cat is past its start-up and reading.
    findings.expect(::write(input, "line\n", 5) == 5, "a line goes in");
    findings.expect(testing::read_line(output) == "line\n", "the line comes back");

    const std::string proc = "/proc/" + std::to_string(child.pid());
    std::set<int> descriptors;
    if (DIR* directory = ::opendir((proc + "/fd").c_str())) {
      while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.') descriptors.insert(std::atoi(entry->d_name));
      }
      ::closedir(directory);
    }
    findings.expect(descriptors == std::set<int>{0, 1, 2}, "the child holds only 0, 1 and 2");
    // The portable start can reach only the signals the C library lets a program name: its
    // spawn leaves its own internal ones (32 and 33 on glibc) ignored where this process
    // has handlers for them.
    const std::uint64_t checked =
        children_die_with_this_process() ? ~std::uint64_t{0} : (std::uint64_t{1} << 31) - 1;
    const std::uint64_t child_ignores =
        std::stoull(testing::status_field(child.pid(), "SigIgn").value_or("ffffffff"), nullptr, 16);
    findings.expect((child_ignores & checked) == 0,
                    "the child ignores no signal: " + std::to_string(child_ignores & checked));
    findings.expect(testing::status_field(child.pid(), "SigBlk") == "0000000000000000",
                    "the child blocks no signal");
    findings.expect(::getpgid(child.pid()) == child.pid(), "the child leads a group of its own");

    child.input().close();
    const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_for(child));
    findings.expect(ended.ok() && ended.value() == ExitStatus::exited_with(0), "cat exits 0");
    ::close(leaked);
    return findings;
  });
}

// ^Z to a job that a child shares reaches the child before its exec too, and this process,
// which waits for the exec, can then take it only once the exec is over: a stop taken by
// the child there would hold both for good. A PATH of many directories without the program
// makes the stretch of failed execs long, and a thread sends the child stops all through
// its start.
TEST(Spawn, AStopThatComesBeforeTheExecHoldsNeitherTheChildNorTheStart) {
  if (!children_die_with_this_process()) {
    GTEST_SKIP() << "the portable start cannot keep a stop from the child before its exec";
  }
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    std::string path;
    for (int index = 0; index < 3000; ++index) {
      path += "/nonexistent/tarvel-" + std::to_string(index) + ":";
    }
    path += "/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);

    // A start the thread reached no stop into proves nothing; under load that may take a few.
    int starts = 0;
    int stops = 0;
    while (stops == 0 && starts < 20) {
      ++starts;
      std::atomic<bool> started{false};
      std::atomic<bool> held{false};
      std::atomic<int> sent{0};
      const std::string children = "/proc/self/task/" + std::to_string(::gettid()) + "/children";
      // The thread blocks every signal, as this process has one thread only: SIGCHLD handled
      // there while the start holds it off here would find a child not yet on the roster.
      sigset_t all;
      sigset_t before;
      sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &before);
      std::thread stopper([&] {
        pid_t child = 0;
        auto stopped_since = std::chrono::steady_clock::time_point::max();
        while (!started.load() && !held.load()) {
          if (child == 0) {
            std::ifstream list(children);
            list >> child;
            continue;
          }
          if (::kill(child, SIGTSTP) == 0) sent.fetch_add(1);
          const bool stopped = testing::status_field(child, "State").value_or("").starts_with("T");
          const auto now = std::chrono::steady_clock::now();
          if (!stopped) {
            stopped_since = std::chrono::steady_clock::time_point::max();
          } else if (stopped_since == std::chrono::steady_clock::time_point::max()) {
            stopped_since = now;
          } else if (now - stopped_since > std::chrono::seconds(2)) {
            // Stopped before its exec: the start would wait for good. It goes on, and is
            // sent no further stop.
            held.store(true);
            (void)::kill(child, SIGCONT);
          }
        }
      });
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      ChildRegistry registry;
      StreamTable streams;
      ProgramWords words{{"true"}};
      Child child = testing::start_or_throw(registry, streams, words);
      started.store(true);
      stopper.join();
      stops = sent.load();
      // A stop after the exec stops `true` as it stops any program.
      (void)::kill(child.pid(), SIGCONT);
      const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_for(child));
      findings.expect(!held.load(), "a stop before the exec stopped the child and held the start");
      findings.expect(
          ended.ok() && ended.value() == ExitStatus::exited_with(0),
          "true exits 0: " + (ended.ok() ? ended.value().text() : ended.error().text()));
    }
    findings.expect(stops > 0, "no stop reached a child during its start in 20 starts");
    return findings;
  });
}

// Each way a standard stream can go: the null device reads as empty, a held descriptor is
// the child's copy and stays the command's.
TEST(Spawn, EachStreamGoesWhereTheProgramSays) {
  ChildRegistry registry;
  StreamTable streams;
  int held[2];
  ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
  ProgramWords words{{"sh", "-c", "cat; echo from the child"},
                     ChildStream::from(Descriptor{held[1]}),
                     ChildStream::null_device()};
  Child child = testing::start_or_throw(registry, streams, words);
  ::close(held[1]);
  EXPECT_EQ(testing::read_to_end(held[0]), "from the child\n");
  ::close(held[0]);
  const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_for(child));
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended.value(), ExitStatus::exited_with(0));
}

// A directory of its own for a test, removed with what the test left in it.
// What the program writes on its standard output, standard error joined to it.
std::string output_of(Program program) {
  program.in = ChildStream::null_device();
  program.out = ChildStream::pipe();
  program.err = ChildStream::same_as_output();
  ChildRegistry registry;
  StreamTable streams;
  Result<Child, SystemError> started = registry.start(program, streams, standard_output());
  if (!started.ok()) return "failed: " + Failure(started.error()).render_chain();
  Child child = std::move(started).value();
  std::string bytes = testing::read_to_end(child.output().descriptor().number);
  const Result<ExitStatus, IoError> ended = testing::block_on_new_loop(wait_for(child));
  if (!ended.ok() || !(ended.value() == ExitStatus::exited_with(0))) bytes += "[not exit 0]";
  return bytes;
}

TEST(Spawn, TheChildGetsTheEnvironmentAndWorkingDirectoryItsProgramSays) {
  const ScratchDirectory scratch;
  ::setenv("TARVEL_SPAWN_TEST", "inherited", 1);
  struct Case {
    const char* name;
    std::vector<std::string_view> words;
    ChildEnvironment environment;
    std::string_view directory;
    std::string expected;
  };
  const Case cases[] = {
      {"inherited",
       {"sh", "-c", "echo \"$TARVEL_SPAWN_TEST\""},
       ChildEnvironment(),
       "",
       "inherited\n"},
      {"a name set over the inherited",
       {"sh", "-c", "echo \"$TARVEL_SPAWN_TEST $HOME\""},
       ChildEnvironment().set("TARVEL_SPAWN_TEST", "set").set("HOME", "/nowhere"),
       "",
       "set /nowhere\n"},
      {"a name removed",
       {"sh", "-c", "echo \"${TARVEL_SPAWN_TEST-removed}\""},
       ChildEnvironment().remove("TARVEL_SPAWN_TEST"),
       "",
       "removed\n"},
      // env itself is found through this process's PATH, which the child does not have.
      {"nothing but what is set",
       {"env"},
       ChildEnvironment::empty().set("ONLY", "this"),
       "",
       "ONLY=this\n"},
      {"a working directory",
       {"pwd", "-P"},
       ChildEnvironment(),
       scratch.path(),
       scratch.path() + "\n"},
      {"a relative program from the working directory",
       {"./script"},
       ChildEnvironment(),
       scratch.path(),
       "from the script\n"},
      {"standard error joins standard output",
       {"sh", "-c", "echo out; echo err >&2; echo out"},
       ChildEnvironment(),
       "",
       "out\nerr\nout\n"},
  };
  const std::string script = scratch.path() + "/script";
  const int written = ::open(script.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  ASSERT_GE(written, 0);
  const std::string text = "#!/bin/sh\necho from the script\n";
  ASSERT_EQ(::write(written, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(written);
  for (const Case& c : cases) {
    Program program;
    program.name = c.words.front();
    program.arguments = std::span<const std::string_view>(c.words).subspan(1);
    program.environment = c.environment;
    program.working_directory = c.directory;
    EXPECT_EQ(output_of(program), c.expected) << c.name;
  }
  ::unsetenv("TARVEL_SPAWN_TEST");
}

TEST(Spawn, ADirectoryTheChildCannotEnterOrAVariableNoProgramCouldTakeFailsTheStart) {
  const ScratchDirectory scratch;
  const std::string file = scratch.path() + "/file";
  const int made = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(made, 0);
  ::close(made);
  const std::string missing = scratch.path() + "/missing";
  struct Case {
    std::string directory;
    ChildEnvironment environment;
    std::string expected;
  };
  const Case cases[] = {
      {missing, ChildEnvironment(),
       "could not change to directory '" + missing + "' for 'true': " + os_text(ENOENT)},
      {file, ChildEnvironment(),
       "could not change to directory '" + file + "' for 'true': " + os_text(ENOTDIR)},
      {"", ChildEnvironment().set("A=B", "c"), "could not run 'true': " + os_text(EINVAL)},
  };
  for (const Case& c : cases) {
    const std::set<int> before = open_descriptors();
    ChildRegistry registry;
    StreamTable streams;
    const std::string_view name = "true";
    Program program;
    program.name = name;
    program.out = ChildStream::pipe();
    program.working_directory = c.directory;
    program.environment = c.environment;
    Result<Child, SystemError> started = registry.start(program, streams, standard_output());
    ASSERT_FALSE(started.ok()) << c.expected;
    EXPECT_EQ(Failure(started.error()).render_chain(), c.expected);
    EXPECT_EQ(open_descriptors(), before) << c.expected << ": its pipes are closed";
    EXPECT_TRUE(has_no_child()) << c.expected;
  }
}

TEST(Spawn, OnlyStandardErrorCanJoinStandardOutput) {
  for (const int slot : {0, 1}) {
    ChildRegistry registry;
    StreamTable streams;
    const std::string_view name = "true";
    Program program;
    program.name = name;
    (slot == 0 ? program.in : program.out) = ChildStream::same_as_output();
    Result<Child, SystemError> started = registry.start(program, streams, standard_output());
    ASSERT_FALSE(started.ok()) << slot;
    EXPECT_EQ(Failure(started.error()).render_chain(), "could not run 'true': " + os_text(EINVAL))
        << slot;
    EXPECT_TRUE(has_no_child()) << slot;
  }
}

// The group steps the start offers besides the frame's own: this process's group, and a
// terminal's foreground given to the child's new group before its program runs (the child
// reads a typed line, then tells its group and the terminal's foreground). In a session of its own,
// on a new pty that is its controlling terminal.
TEST(Spawn, TheChildCanStayInThisGroupOrTakeTheTerminalsForeground) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    {
      const std::string_view name = "true";
      Program program;
      program.name = name;
      Result<SpawnedProcess, SpawnFailure> spawned = spawn_process(program, ChildGroup{false});
      findings.expect(spawned.ok(), "a child in this group starts");
      if (spawned.ok()) {
        findings.expect(::getpgid(spawned.value().pid) == ::getpgrp() ||
                            ::waitpid(spawned.value().pid, nullptr, WNOHANG) > 0,
                        "the child is in this process's group");
        (void)::waitpid(spawned.value().pid, nullptr, 0);
      }
    }
    // The hang-up when the pty closes goes to the session's leader: this process.
    (void)::signal(SIGHUP, SIG_IGN);
    const int primary = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    findings.expect(primary >= 0 && ::grantpt(primary) == 0 && ::unlockpt(primary) == 0,
                    "a pty is made");
    findings.expect(::setsid() > 0, "a session of its own");
    const char* name = primary >= 0 ? ::ptsname(primary) : nullptr;
    const int terminal = name != nullptr ? ::open(name, O_RDWR | O_CLOEXEC) : -1;
    findings.expect(terminal >= 0 && ::tcgetpgrp(terminal) == ::getpgrp(),
                    "the pty is the controlling terminal, this group its foreground");
    if (!findings.text().empty()) return findings;
    // It reads the terminal first: a group that is not yet its foreground would be stopped.
    const std::vector<std::string_view> words = {"sh", "-c", "read x; ps -o tpgid= -p $$; echo $$"};
    Program program;
    program.name = words.front();
    program.arguments = std::span<const std::string_view>(words).subspan(1);
    program.in = ChildStream::from(Descriptor{terminal});
    program.out = ChildStream::pipe();
    program.err = ChildStream::null_device();
    Result<SpawnedProcess, SpawnFailure> spawned =
        spawn_process(program, ChildGroup{true, terminal});
    findings.expect(spawned.ok(), "a child that takes the foreground starts");
    if (!spawned.ok()) return findings;
    const SpawnedProcess process = spawned.value();
    findings.expect(::write(primary, "go\n", 3) == 3, "a line is typed");
    const int flags = ::fcntl(process.ends[1], F_GETFL);
    (void)::fcntl(process.ends[1], F_SETFL, flags & ~O_NONBLOCK);
    std::string told = testing::read_to_end(process.ends[1]);
    told.erase(std::remove(told.begin(), told.end(), ' '), told.end());
    const std::string pid = std::to_string(process.pid);
    findings.expect(told == pid + "\n" + pid + "\n",
                    "the terminal's foreground is the child's group: " + told);
    (void)::waitpid(process.pid, nullptr, 0);
    ::close(process.ends[1]);
    ::close(terminal);
    ::close(primary);
    return findings;
  });
}

}  // namespace
}  // namespace tarvel
