// The frame a command runs in, seen from outside: `tarvel_example_commands` is the program
// over a test-only table; wait-stdin suspends in the event loop until standard input is
// readable. Its texts are the ones the README shows under "Adding a command"; the listing of
// the commands is derived from the table, so a row added there changes no test here.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "child.h"
#include "example_commands/commands.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

constexpr const char* k_ready = "Standard input is ready.\n";

// The top-level help of `tarvel_example_commands`, from its rows.
std::string example_help() {
  std::vector<ListedCommand> listed;
  for (const Command& command : example_commands::table()) {
    listed.push_back({command.declared.name, command.declared.description});
  }
  return help_listing(listed);
}

TEST(ProcessExampleCommand, ReadyWhateverStandardInputIs) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("some bytes\n", file), 0);
  ASSERT_EQ(std::fflush(file), 0);
  const Fd regular_file(::dup(::fileno(file)));
  std::fclose(file);

  Pipe at_end = make_pipe();
  at_end.write.reset();
  Pipe with_data = make_pipe();
  ASSERT_EQ(::write(with_data.write.get(), "x", 1), 1);

  struct Case {
    const char* name;
    Slot in;
  };
  const Case cases[] = {
      {"the null device", Slot::file("/dev/null")},
      {"closed, so the null device", Slot::closed()},
      {"a regular file", Slot::from(regular_file)},
      {"a pipe at its end", Slot::from(at_end.read)},
      {"a pipe holding data", Slot::from(with_data.read)},
  };
  for (const Case& c : cases) {
    Spawn spawn = example({"wait-stdin"});
    spawn.in = c.in;
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, k_ready) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name;
  }
}

// wait-stdin started on an empty pipe whose write end the test keeps.
struct Waiting {
  Waiting() : input(make_pipe()), child(spawn_on(input)) { input.read.reset(); }

  static Spawn spawn_on(const Pipe& pipe) {
    Spawn spawn = example({"wait-stdin"});
    spawn.in = Slot::from(pipe.read);
    return spawn;
  }

  Pipe input;
  Child child;
};

// The command is suspended in the reactor's wait when the data arrives, or when the last
// writer goes: the reactor, not a retry, wakes it.
TEST(ProcessExampleCommand, WokenWhileItWaits) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  for (const bool close_instead : {false, true}) {
    const char* name = close_instead ? "writer gone" : "data arrives";
    Waiting waiting;
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(waiting.child)) << name;
    if (close_instead) {
      waiting.input.write.reset();
    } else {
      ASSERT_EQ(::write(waiting.input.write.get(), "x", 1), 1) << name;
    }
    const Outcome outcome = waiting.child.finish();
    EXPECT_EQ(outcome.out, k_ready) << name;
    EXPECT_EQ(outcome.err, "") << name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << name;
  }
}

TEST(ProcessExampleCommand, ATerminationSignalCutsTheWaitShort) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  for (const auto& [number, name] :
       {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    Waiting waiting;
    // Blocked in the loop means both contenders were polled: the handlers are installed.
    ASSERT_TRUE(wait_until_blocked_in_reactor_wait(waiting.child)) << name;
    ASSERT_EQ(::kill(waiting.child.pid(), number), 0) << name;
    const Outcome outcome = waiting.child.finish();
    EXPECT_EQ(outcome.out, k_failure_line) << name;
    EXPECT_EQ(outcome.err, std::string("tarvel: terminated by ") + name + "\n") << name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << name;
  }
}

TEST(ProcessExampleCommand, TextsOfTheCommandLine) {
  const std::string help = example_help();
  const std::string command_help =
      "Wait until standard input is readable\n"
      "\n"
      "Usage: tarvel wait-stdin\n"
      "\n"
      "Options:\n"
      "  -h, --help  Print help\n";
  const std::string verdict(k_verdict);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"no arguments", {}, help, "", 0},
      {"--help", {"--help"}, help, "", 0},
      {"the version", {"-V"}, std::string(k_version), "", 0},
      {"its own --help", {"wait-stdin", "--help"}, command_help, "", 0},
      {"its own -h", {"wait-stdin", "-h"}, command_help, "", 0},
      {"help before it", {"-h", "wait-stdin"}, help, "", 0},
      {"the help word", {"help"}, help, "", 0},
      {"the help word and its name", {"help", "wait-stdin"}, command_help, "", 0},
      {"an unknown flag after it",
       {"wait-stdin", "--bogus"},
       verdict,
       "error: unexpected argument '--bogus' found\n"
       "\n"
       "Usage: tarvel wait-stdin\n"
       "\n"
       "For more information, try 'tarvel wait-stdin --help'.\n",
       1},
      {"a word after it",
       {"wait-stdin", "now"},
       verdict,
       "error: unexpected argument 'now' found\n"
       "\n"
       "Usage: tarvel wait-stdin\n"
       "\n"
       "For more information, try 'tarvel wait-stdin --help'.\n",
       1},
      {"a mistyped flag after it",
       {"wait-stdin", "--hlep"},
       verdict,
       "error: unexpected argument '--hlep' found\n"
       "\n"
       "  tip: a similar argument exists: '--help'\n"
       "\n"
       "Usage: tarvel wait-stdin --help\n"
       "\n"
       "For more information, try 'tarvel wait-stdin --help'.\n",
       1},
      {"a mistyped name",
       {"wait-stdn"},
       verdict,
       "error: unexpected argument 'wait-stdn' found\n"
       "\n"
       "  tip: a similar command exists: 'wait-stdin'\n"
       "\n"
       "Usage: tarvel wait-stdin\n"
       "\n"
       "For more information, try '--help'.\n",
       1},
      {"a word like no command",
       {"qux"},
       verdict,
       "error: unexpected argument 'qux' found\n"
       "\n"
       "Usage: tarvel [COMMAND]\n"
       "\n"
       "For more information, try '--help'.\n",
       1},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(example(c.arguments));
    EXPECT_EQ(outcome.out, c.out) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(c.code)) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
