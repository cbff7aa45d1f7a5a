// parallel of `tarvel_example_commands`, the model of a command that runs many programs in
// one task scope: the outputs of xargs -P in input order, the limit on runs at once, no
// descriptor kept per run, the verdict that counts the failed runs and names the first, and
// a termination signal that ends every run, leaving no process behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "scratch_files.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;
using namespace std::chrono_literals;

std::string numbered_lines(int count) {
  std::string lines;
  for (int line = 1; line <= count; ++line) lines += std::to_string(line) + "\n";
  return lines;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

int open_descriptors(pid_t pid) {
  DIR* directory = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
  ::closedir(directory);
  return count;
}

// Each run writes two lines with a pause between them that differs from run to run, so that
// runs overlap and finish out of order: xargs gives the same lines in the order they came.
TEST(ProcessParallel, GivesTheOutputsOfXargsInInputOrder) {
  const std::string script = "echo \"$0 first\"; sleep 0.0$(( $0 % 7 )); echo \"$0 second\"";
  const std::string input = numbered_lines(60);
  TemporaryFile lines;
  write_all(lines.descriptor().get(), input);
  Spawn ours = example({"parallel", "--jobs", "8", "sh", "-c", script});
  ours.in = Slot::file(lines.path());
  const Outcome outcome = run(ours);
  ASSERT_EQ(outcome.ending, Ending::exited(0)) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::string in_order;
  for (int line = 1; line <= 60; ++line) {
    in_order += std::to_string(line) + " first\n" + std::to_string(line) + " second\n";
  }
  EXPECT_EQ(outcome.out, in_order);

  Spawn theirs = invoked("/bin/sh", {});
  theirs.argv = {"sh", "-c", "exec xargs -d '\\n' -n 1 -P 8 sh -c \"$0\"", script};
  theirs.environment.emplace_back("PATH=/usr/bin:/bin");
  theirs.in = Slot::file(lines.path());
  const Outcome xargs = run(theirs);
  ASSERT_EQ(xargs.ending, Ending::exited(0)) << xargs.err;
  EXPECT_EQ(sorted_lines(outcome.out), sorted_lines(xargs.out));
}

// Every run reads how many children tarvel has from inside, itself included: none may see
// more than --jobs. tarvel's descriptors are counted meanwhile, and under a limit that a
// descriptor kept per run would exhaust.
TEST(ProcessParallel, ManyLinesKeepTheLimitAndNoDescriptorPerRun) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  if (::access(("/proc/" + std::to_string(::getpid()) + "/task/" + std::to_string(::getpid()) +
                "/children")
                   .c_str(),
               R_OK) != 0) {
    GTEST_SKIP() << "no /proc/PID/task/TID/children";
  }
  const int count = full_counts() ? 3000 : 1000;
  constexpr int k_jobs = 32;
  TemporaryFile lines;
  write_all(lines.descriptor().get(), numbered_lines(count));
  Spawn spawn =
      example({"parallel", "--jobs", std::to_string(k_jobs), "sh", "-c",
               "read -r kids < /proc/$PPID/task/$PPID/children; set -- $kids; echo \"$0 $#\""});
  spawn.in = Slot::file(lines.path());
  spawn.open_file_limit = 256;
  Child child(spawn);
  int most_descriptors = 0;
  int samples = 0;
  while (!child.has_ended()) {
    most_descriptors = std::max(most_descriptors, open_descriptors(child.pid()));
    ++samples;
    std::this_thread::sleep_for(2ms);
  }
  const Outcome outcome = child.finish();
  ASSERT_EQ(outcome.ending, Ending::exited(0)) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  std::istringstream out(outcome.out);
  int line = 0;
  int most_at_once = 0;
  for (int number = 0, seen = 0; out >> number >> seen;) {
    EXPECT_EQ(number, ++line) << "out of input order";
    EXPECT_LE(seen, k_jobs) << "line " << number << " saw " << seen << " runs at once";
    most_at_once = std::max(most_at_once, seen);
  }
  EXPECT_EQ(line, count);
  EXPECT_GT(most_at_once, 1) << "the runs never overlapped";
  // Three standard streams, the reactor's, the signals', and per run at once a pipe and a
  // process descriptor: a descriptor kept per run would pass it by far.
  EXPECT_LE(most_descriptors, 16 + 2 * k_jobs) << "over " << samples << " samples";
  std::cout << count << " lines at --jobs " << k_jobs << ": at most " << most_at_once
            << " runs at once seen, at most " << most_descriptors << " descriptors over " << samples
            << " samples\n";
}

TEST(ProcessParallel, FailedRunsAreCountedAndTheFirstIsNamedOnceAllHaveEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    Ending ending;
  };
  const Case cases[] = {
      {"every run succeeds",
       {"parallel", "echo", "-"},
       "a\nb\nc",
       "- a\n- b\n- c\n",
       Ending::exited(0)},
      {"no line, no run", {"parallel", "false"}, "", "", Ending::exited(0)},
      {"an empty line is an empty argument",
       {"parallel", "sh", "-c", "echo \"[$0]\""},
       "\n\n",
       "[]\n[]\n",
       Ending::exited(0)},
      {"one run fails, the later ones still run",
       {"parallel", "--jobs", "1", "sh", "-c", "echo $0; test $0 != b"},
       "a\nb\nc\n",
       "a\nb\nc\n1 of 3 runs failed, for line 2 ('b'): 'sh' exited with code 1.\n",
       Ending::exited(3)},
      {"the first in input order is named, not the first to end",
       {"parallel", "--jobs", "3", "sh", "-c", "sleep 0.$0; exit $0"},
       "0\n3\n1\n",
       "2 of 3 runs failed; the first, for line 2 ('3'): 'sh' exited with code 3.\n",
       Ending::exited(3)},
      {"a run killed by a signal",
       {"parallel", "sh", "-c", "kill -KILL $$"},
       "x\n",
       "1 of 1 run failed, for line 1 ('x'): 'sh' was killed by signal " + std::to_string(SIGKILL) +
           " (" + ::strsignal(SIGKILL) + ").\n",
       Ending::exited(3)},
      {"a run past the timeout, and what it wrote",
       {"parallel", "--timeout", "0.3", "sh", "-c", "echo $0; test $0 = fast || exec sleep 100"},
       "fast\nslow\nfast\n",
       "fast\nslow\nfast\n1 of 3 runs failed, for line 2 ('slow'): 'sh' was still running after "
       "0.3 and was ended; retry with a longer --timeout if it needs more time.\n",
       Ending::exited(3)},
      {"a program that does not exist",
       {"parallel", "tarvel-no-such-program"},
       "a\nb\n",
       "2 of 2 runs failed; the first, for line 1 ('a'): could not run "
       "'tarvel-no-such-program': " +
           os_text(ENOENT) + ".\n",
       Ending::exited(3)},
      {"a line shown escaped",
       {"parallel", "false"},
       "tab\there\n",
       "1 of 1 run failed, for line 1 ('tab\\x09here'): 'false' exited with code 1.\n",
       Ending::exited(3)},
  };
  for (const Case& c : cases) {
    TemporaryFile lines;
    write_all(lines.descriptor().get(), c.input);
    Spawn spawn = example(c.arguments);
    spawn.in = Slot::file(lines.path());
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, c.ending) << c.name;
  }
}

// SIGTERM while runs go on and the first one's reader takes nothing: every run is ended,
// tarvel reports the signal, and no process of any run is left. No more than --jobs started.
TEST(ProcessParallel, ASignalEndsEveryRunThoughTheOutputIsNeverRead) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  constexpr int k_jobs = 4;
  ScratchDirectory scratch;
  const std::string started = scratch.file("started", "");
  TemporaryFile lines;
  write_all(lines.descriptor().get(), numbered_lines(10));
  Pipe output = make_pipe();
  Spawn spawn =
      example({"parallel", "--jobs", std::to_string(k_jobs), "sh", "-c",
               "echo $$ >> \"$1\"; head -c 1000000 /dev/zero; exec sleep 100", "-", started});
  // The line goes after ARGS: $1 is the file, the line is $2.
  spawn.in = Slot::file(lines.path());
  spawn.out = Slot::from(output.write);
  Child child(spawn);
  output.write.reset();
  std::vector<pid_t> pids;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((pids = numbers_in(read_file(started))).size() < k_jobs &&
         std::chrono::steady_clock::now() < deadline) {
    ::usleep(1000);
  }
  ASSERT_EQ(pids.size(), std::size_t{k_jobs});
  // The first run's bytes fill the pipe, and tarvel waits for room to write the rest.
#ifdef F_GETPIPE_SZ
  const int capacity = ::fcntl(output.read.get(), F_GETPIPE_SZ);
#else
  const int capacity = 4096;  // the least a pipe holds
#endif
  ASSERT_GT(capacity, 0);
  for (int queued = 0; queued < capacity && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_EQ(::ioctl(output.read.get(), FIONREAD, &queued), 0);
    ::usleep(1000);
  }
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child));
  EXPECT_EQ(numbers_in(read_file(started)).size(), std::size_t{k_jobs}) << "past --jobs";
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const std::string out = read_to_end(output.read);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  // Only the first run's bytes, cut short, then the frame's line on a line of its own.
  const std::string after = "\n" + std::string(k_failure_line);
  ASSERT_GT(out.size(), after.size());
  EXPECT_EQ(out.substr(out.size() - after.size()), after);
  EXPECT_EQ(out.find_first_not_of('\0'), out.size() - after.size());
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
