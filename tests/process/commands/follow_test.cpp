// `follow` of tarvel_example_commands, seen from outside: the last lines of a file exactly
// as the system's tail prints them, then what is added to the file and what it holds after
// a truncation, as the system's tail prints them when it follows; a signal ends it with the
// report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "commands/scratch_files.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

const std::string k_tail = system_tool("tail");

// What a run cut short by SIGTERM prints after `printed`: the report, on a line of its own.
std::string with_report(const std::string& printed) {
  const bool mid_line = !printed.empty() && printed.back() != '\n';
  return printed + (mid_line ? "\n" : "") + std::string(k_failure_line);
}

void append_file(const std::string& path, const std::string& bytes) {
  const Fd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file.valid()) throw std::runtime_error("open " + path);
  write_all(file.get(), bytes);
}

// Waits until the file holds `expected`; false, with what it holds, after a generous bound.
bool wait_until_holds(const std::string& path, const std::string& expected, std::string& held) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    held = read_file(path);
    if (held == expected) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(ProcessFollow, TheLastLinesAreTheSystemsTailsThenASignalEndsItWithTheReport) {
  if (k_tail.empty()) GTEST_SKIP() << "no tail on this system";
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  ScratchDirectory directory;
  std::string many;
  for (int i = 0; i < 30000; ++i) many += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> files = {
      directory.file("empty", ""),
      directory.file("one", "one\n"),
      directory.file("open-ended", "a\nb\nno line feed"),
      directory.file("empty-lines", "\n\n\n\n"),
      directory.file("many", many),
      directory.file("long-line", "a\n" + std::string(300000, 'x') + "\nb\n"),
  };
  const std::string printed = directory.file("printed", "");
  const std::vector<std::vector<std::string>> counts = {
      {}, {"--lines", "0"}, {"--lines", "1"}, {"-n", "3"}, {"--lines", "40000"}};
  for (const std::string& file : files) {
    for (const std::vector<std::string>& count : counts) {
      const std::string n = count.empty() ? "10" : count[1];
      std::string where = file;
      where.append(", ").append(n).append(" lines");
      const Outcome theirs = run(tool(k_tail, {"tail", "-n", n, file}));
      ASSERT_EQ(theirs.ending, Ending::exited(0)) << where;
      std::vector<std::string> arguments = {"follow"};
      arguments.insert(arguments.end(), count.begin(), count.end());
      arguments.push_back(file);
      // Into a file, so that a wait in the loop is the wait for the file to change, never
      // one for a reader to take more.
      ScratchDirectory::write_file(printed, "");
      Spawn spawn = example(arguments);
      spawn.out = Slot::file(printed);
      Child child(spawn);
      ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << where;
      ASSERT_EQ(::kill(child.pid(), SIGTERM), 0) << where;
      const Outcome ours = child.finish();
      EXPECT_TRUE(read_file(printed) == with_report(theirs.out)) << where;
      EXPECT_EQ(ours.err, "tarvel: terminated by SIGTERM\n") << where;
      EXPECT_EQ(ours.ending, Ending::exited(3)) << where;
    }
  }
}

// Both follow one file as lines are appended, it is truncated and written again: each step
// shows in both outputs alike before the next is taken.
TEST(ProcessFollow, AppendsAndATruncationShowAsTheSystemsTailShowsThem) {
  if (k_tail.empty()) GTEST_SKIP() << "no tail on this system";
  ScratchDirectory directory;
  const std::string file = directory.file("growing", "a\nb\nc\n");
  const std::string ours_path = directory.file("ours", "");
  const std::string theirs_path = directory.file("theirs", "");
  Spawn ours_spawn = example({"follow", "--lines", "2", file});
  ours_spawn.out = Slot::file(ours_path);
  Spawn theirs_spawn = tool(k_tail, {"tail", "-n", "2", "-f", file});
  theirs_spawn.out = Slot::file(theirs_path);
  Child ours(ours_spawn);
  Child theirs(theirs_spawn);
  struct Step {
    const char* name;
    bool truncate;
    std::string bytes;
    std::string shown;  // what each output holds after the step
  };
  const Step steps[] = {
      {"the last lines", false, "", "b\nc\n"},
      {"a line appended", false, "d\n", "b\nc\nd\n"},
      {"two more in one write", false, "e\nf\n", "b\nc\nd\ne\nf\n"},
      {"truncated and written again", true, "x\n", "b\nc\nd\ne\nf\nx\n"},
      {"appended after the truncation", false, "y\n", "b\nc\nd\ne\nf\nx\ny\n"},
  };
  for (const Step& step : steps) {
    if (step.truncate) {
      ScratchDirectory::write_file(file, step.bytes);
    } else if (!step.bytes.empty()) {
      append_file(file, step.bytes);
    }
    std::string held;
    EXPECT_TRUE(wait_until_holds(theirs_path, step.shown, held))
        << step.name << ": the system's tail holds " << escaped(held);
    EXPECT_TRUE(wait_until_holds(ours_path, step.shown, held))
        << step.name << ": ours holds " << escaped(held);
  }
  ASSERT_EQ(::kill(ours.pid(), SIGTERM), 0);
  const Outcome ended = ours.finish();
  EXPECT_EQ(read_file(ours_path), with_report(steps[4].shown));
  EXPECT_EQ(ended.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(ended.ending, Ending::exited(3));
}

}  // namespace
}  // namespace tarvel::process_test
