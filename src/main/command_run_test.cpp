/*
 * Polls `run` by hand over scripted streams and tables of small commands, then compares the exit
 * code or failure and the text each stream received. Runs that complete at once go through a
 * helper that polls a single time; runs that wait are driven step by step, with a gate or a pipe
 * deciding when the command can go on. The commands are plain functions that get only a context,
 * so the tests steer them through globals: the gates, a flag, and the descriptor for buffered
 * writes, which has to be set before the run is polled.
 */
#include "main/command_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "support/event_loop_fakes.h"
#include "support/expected_texts.h"
#include "support/loop.h"
#include "support/queued_bytes.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

using testing::c_library_error_text;
using testing::fail_with;
using testing::ManualContext;
using testing::ScriptedRandom;
using testing::ScriptedSink;

using testing::help_for;
// Expected when nothing was asked for: the usage line then keeps the command's own name, even
// where the program was invoked as /opt/tv.
const std::string& k_help_for_tarvel = testing::k_help;

// The usage line in it follows the invocation name, so it fits only cases invoked as `tv`.
const std::string k_bogus_diagnostic = testing::unexpected_argument_diagnostic("--bogus", "tv");

// One row of a table test. An empty `stdout_script` lets standard output take everything, while a
// step such as `fail_with(EPIPE)` makes a write to it fail. `expected_result` is written in the
// form `describe` gives, so a row can expect an exit code or a failure in the same column.
struct RunCase {
  const char* name;
  std::vector<std::string_view> arguments;
  std::vector<testing::Step> stdout_script;
  std::string expected_stdout;
  std::string expected_stderr;
  std::string expected_result;
};

// Folds both kinds of outcome into one string, so that a run which fails where an exit code was
// expected shows its whole error chain in the mismatch.
std::string describe(const RunOutcome& outcome) {
  return outcome.ok() ? "exit " + std::to_string(outcome.value())
                      : "failure: " + outcome.error().render_chain();
}

// What one poll of a run did: whether it completed, with what, and what each stream got.
struct Ran {
  bool completed = false;
  // The text from `describe`, or "pending" if the run had not completed.
  std::string result;
  std::string out;
  std::string err;
  bool flushed = false;  // nothing was left in the stdout buffer
};

// Builds fresh streams, context and registry for each call, so cases cannot affect one another.
// The task is declared last and therefore destroyed first, while the objects it refers to are
// still alive. The caller's argument vector has to last only for this call, since the task does
// not leave it.
Ran poll_once(const std::vector<std::string_view>& arguments, CommandTable table,
              const std::vector<testing::Step>& stdout_script) {
  // The script applies to standard output alone; standard error has none, so diagnostics can still
  // be checked when standard output refuses a write.
  ScriptedSink out_sink({stdout_script.begin(), stdout_script.end()}), err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  ScriptedRandom random;
  ManualContext manual(random);
  ChildRegistry children;
  Task<RunOutcome> task = run(arguments, table, out, err, children);
  const Poll<RunOutcome> outcome = task.poll(manual.cx);
  return {outcome.has_value(), outcome ? describe(*outcome) : "pending", out_sink.accepted(),
          err_sink.accepted(), out.buffered().empty()};
}

// Help, version and rejection write their text before the task is even awaited, which is why one
// poll is enough. The refused writes show two different ends: an unwritten help text is a failure
// passed up, while an unwritten verdict is reported on standard error, after the diagnostic, and
// gives exit code 3.
TEST(CommandRun, EachOutcomeWritesItsTextsAndCompletesOnTheFirstPoll) {
  const std::string verdict = std::string(k_invalid_invocation_message) + "\n";
  const RunCase cases[] = {
      {"no arguments shows the command's own name",
       {"/opt/tv"},
       {},
       k_help_for_tarvel,
       "",
       "exit 0"},
      {"a lone escape is no command", {"tv", "--"}, {}, k_help_for_tarvel, "", "exit 0"},
      {"requested help shows the invocation name",
       {"/opt/tv", "--help"},
       {},
       help_for("tv"),
       "",
       "exit 0"},
      {"short help", {"tv", "-h"}, {}, help_for("tv"), "", "exit 0"},
      {"version", {"tv", "-V"}, {}, "tarvel 0.0.2\n", "", "exit 0"},
      {"long version", {"tv", "--version"}, {}, "tarvel 0.0.2\n", "", "exit 0"},
      {"rejected", {"tv", "--bogus"}, {}, verdict, k_bogus_diagnostic, "exit 1"},
      {"help not written",
       {"tv", "--help"},
       {fail_with(EPIPE)},
       "",
       "",
       "failure: " + c_library_error_text(EPIPE)},
      {"version not written",
       {"tv", "-V"},
       {fail_with(ENOSPC)},
       "",
       "",
       "failure: " + c_library_error_text(ENOSPC)},
      {"verdict not written",
       {"tv", "--bogus"},
       {fail_with(EPIPE)},
       "",
       k_bogus_diagnostic + testing::verdict_not_written(EPIPE),
       "exit 3"},
  };
  for (const RunCase& c : cases) {
    const Ran ran = poll_once(c.arguments, {}, c.stdout_script);
    ASSERT_TRUE(ran.completed) << c.name << ": the run has no suspension point";
    EXPECT_EQ(ran.result, c.expected_result) << c.name;
    EXPECT_EQ(ran.out, c.expected_stdout) << c.name;
    EXPECT_EQ(ran.err, c.expected_stderr) << c.name;
    // Only where nothing was refused: what a failed write leaves in the buffer is not part of this
    // test.
    if (c.stdout_script.empty()) {
      EXPECT_TRUE(ran.flushed) << c.name << ": every message is flushed";
    }
  }
}

// Commands that show how the run treats what a command does: a verdict built from its
// arguments and flags, a failure, and a wait that the test opens by hand.
constexpr std::array<cli::FlagSpec, 1> k_greet_flags = {{{'l', "loud", "Shout it"}}};

// Echoes its command line, so that the tests see what the run handed over: `tv greet -l --` gives
// `HELLO -l --`. The flag and the lone escape thus both remain among the arguments, while the
// program and command names do not. The line on standard error proves that the command really ran,
// which the rejected case relies on by expecting none.
Task<CommandOutcome> greet(CommandContext& context) {
  std::string line = context.flag(k_greet_flags[0]) ? "HELLO" : "hello";
  for (std::size_t index = 0; index < context.arguments().size(); ++index) {
    line += " " + context.shown(index);
  }
  (void)context.err().write({"greeting\n"});
  co_return Verdict(EXIT_SUCCESS_CODE, line);
}

// Writes nothing, so any text on either stream in its case would come from the run itself.
Task<CommandOutcome> fail(CommandContext&) {
  co_return Err{Failure::from_io_error(IoError::from_os_error(EIO))};
}

testing::Gate g_gate;
// Set when the frame of a `pause` command is destroyed or the command runs to its end.
bool g_paused_command_ended = false;

Task<CommandOutcome> pause(CommandContext&) {
  // A local whose destructor runs on both ways out: after the last statement, or when the
  // suspended coroutine is destroyed at its wait.
  struct Ended {
    ~Ended() { g_paused_command_ended = true; }
  } ended;
  // The number given to `open` becomes the exit code, so `open(0)` ends in "exit 0".
  const int value = co_await g_gate.wait();
  co_return Verdict(static_cast<ExitCode>(value), "resumed");
}

// The run refers to these rows without owning them, so they have to outlive every task made from
// them. Their order is also the order in which the top-level help lists the commands, and the
// expected help text depends on it.
const std::array<Command, 3> k_commands = {{
    {{"greet", "Say hello", k_greet_flags}, greet},
    {{"fail", "Fail at once"}, fail},
    {{"pause", "Wait for the test"}, pause},
}};

// In the refused-write case "greeting" still reaches standard error, since the command completes
// before its verdict is rendered. The rejected command line expects no "greeting", which shows
// that the command was not started.
TEST(CommandRun, ACommandsVerdictIsRenderedAndItsFailurePassedUp) {
  const RunCase cases[] = {
      {"verdict", {"tv", "greet"}, {}, "hello\n", "greeting\n", "exit 0"},
      {"its flags", {"tv", "greet", "-l", "--"}, {}, "HELLO -l --\n", "greeting\n", "exit 0"},
      {"arguments in their shown form",
       {"tv", "greet", "--loud", "--"},
       {},
       "HELLO --loud --\n",
       "greeting\n",
       "exit 0"},
      {"verdict not written",
       {"tv", "greet"},
       {fail_with(EPIPE)},
       "",
       "greeting\n" + testing::verdict_not_written(EPIPE),
       "exit 3"},
      {"failure", {"tv", "fail"}, {}, "", "", "failure: " + c_library_error_text(EIO)},
      {"its own help",
       {"tv", "greet", "--help"},
       {},
       "Say hello\n\nUsage: tv greet [OPTIONS]\n\nOptions:\n  -h, --help  Print help\n"
       "  -l, --loud  Shout it\n",
       "",
       "exit 0"},
      {"top-level help lists the commands",
       {"tv", "-h"},
       {},
       "The path for AI agents (and maybe some humans) to get things done\n\n"
       "Usage: tv [COMMAND]\n\nCommands:\n  greet  Say hello\n  fail   Fail at once\n"
       "  pause  Wait for the test\n\nOptions:\n  -h, --help     Print help\n"
       "  -V, --version  Print version\n",
       "",
       "exit 0"},
      {"a rejected command line runs nothing",
       {"tv", "greet", "-x"},
       {},
       std::string(k_invalid_invocation_message) + "\n",
       "error: unexpected argument '-x' found\n\nUsage: tv greet [OPTIONS]\n\n"
       "For more information, try 'tv greet --help'.\n",
       "exit 1"},
  };
  for (const RunCase& c : cases) {
    const Ran ran = poll_once(c.arguments, k_commands, c.stdout_script);
    ASSERT_TRUE(ran.completed) << c.name << ": these commands complete at once";
    EXPECT_EQ(ran.result, c.expected_result) << c.name;
    EXPECT_EQ(ran.out, c.expected_stdout) << c.name;
    EXPECT_EQ(ran.err, c.expected_stderr) << c.name;
  }
}

TEST(CommandRun, ACommandThatWaitsSuspendsTheRunAndReleasingTheRunEndsIt) {
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  ScriptedRandom random;
  ManualContext manual(random);
  ChildRegistry children;
  const std::vector<std::string_view> arguments = {"tv", "pause"};
  {
    // The block's end destroys the task while it is suspended; the checks after it show that this
    // reaches down to the command's own locals and its wait on the gate.
    Task<RunOutcome> waiting = run(arguments, k_commands, out, err, children);
    EXPECT_FALSE(waiting.poll(manual.cx));
    EXPECT_EQ(g_gate.waits_alive(), 1);
    EXPECT_FALSE(g_paused_command_ended);
  }
  EXPECT_EQ(g_gate.waits_alive(), 0) << "releasing the run destroyed the command at its wait";
  EXPECT_TRUE(g_paused_command_ended);

  Task<RunOutcome> resumed = run(arguments, k_commands, out, err, children);
  EXPECT_FALSE(resumed.poll(manual.cx));
  g_gate.open(0);
  // The gate wakes the waker that the run gave the command, which passes the wake on to this
  // context. Exactly 1 also means that neither of the two earlier polls woke it.
  EXPECT_EQ(manual.woken, 1);
  Poll<RunOutcome> outcome = resumed.poll(manual.cx);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(describe(*outcome), "exit 0");
  EXPECT_EQ(out_sink.accepted(), "resumed\n");
}

// Commands whose output is data: one ends with its exit code alone, one with a verdict after
// data that stops mid-line.
Task<CommandOutcome> emit(CommandContext& context) {
  (void)context.out().write({"no newline"});
  // No verdict follows, so the run itself has to flush what is left in standard output's buffer.
  // That flush is where a refused write turns this success into a failure.
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

// Leaves standard output in the middle of a line, so rendering the verdict has to end that line
// first: "no newline\nCopied.\n".
Task<CommandOutcome> emit_then_verdict(CommandContext& context) {
  (void)context.out().write({"no newline"});
  co_return Verdict(EXIT_SUCCESS_CODE, "Copied.");
}

const std::array<Command, 2> k_data_commands = {{
    {{"emit", "Write data"}, emit},
    {{"emit-then-verdict", "Write data, then say so"}, emit_then_verdict},
}};

// The first case also shows that an exit code alone adds nothing to the data, not even a line end.
TEST(CommandRun, DataEndsWithTheExitCodeAloneAndAVerdictIsNeverGluedOntoIt) {
  const RunCase cases[] = {
      {"the exit code alone", {"tv", "emit"}, {}, "no newline", "", "exit 0"},
      {"the data cannot be flushed",
       {"tv", "emit"},
       {fail_with(EPIPE)},
       "",
       "",
       "failure: " + c_library_error_text(EPIPE)},
      {"a verdict after the data",
       {"tv", "emit-then-verdict"},
       {},
       "no newline\nCopied.\n",
       "",
       "exit 0"},
  };
  for (const RunCase& c : cases) {
    const Ran ran = poll_once(c.arguments, k_data_commands, c.stdout_script);
    ASSERT_TRUE(ran.completed) << c.name;
    EXPECT_EQ(ran.result, c.expected_result) << c.name;
    EXPECT_EQ(ran.out, c.expected_stdout) << c.name;
    EXPECT_EQ(ran.err, c.expected_stderr) << c.name;
  }
}

// Commands that leave bytes in a buffered writer of the descriptor the test chooses, then
// complete; the frame flushes the writer whatever they complete with.
Descriptor g_buffered_target{-1};

Task<CommandOutcome> buffer_then_exit(CommandContext& context) {
  // These few bytes fit into the writer's buffer, so the write succeeds even on a descriptor that
  // refuses writes; the error appears only when the run flushes.
  IoStatus written = co_await context.buffered(g_buffered_target).write("data");
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

// The two outputs go separate ways: the data to the chosen descriptor, the verdict to the scripted
// standard output.
Task<CommandOutcome> buffer_then_verdict(CommandContext& context) {
  IoStatus written = co_await context.buffered(g_buffered_target).write("data");
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  co_return Verdict(EXIT_SUCCESS_CODE, "Done.");
}

Task<CommandOutcome> buffer_then_fail(CommandContext& context) {
  IoStatus written = co_await context.buffered(g_buffered_target).write("partial");
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  // This error has to win over one from the flush: with a target that refuses writes, the case
  // expects EIO and not EBADF.
  co_return Err{Failure::from_io_error(IoError::from_os_error(EIO))};
}

const std::array<Command, 3> k_buffering_commands = {{
    {{"buffer-then-exit", "Buffer, then exit"}, buffer_then_exit},
    {{"buffer-then-verdict", "Buffer, then say so"}, buffer_then_verdict},
    {{"buffer-then-fail", "Buffer, then fail"}, buffer_then_fail},
}};

TEST(CommandRun, WhatACommandBufferedIsWrittenWhateverItCompletesWith) {
  char name[] = "/tmp/tarvel-run-XXXXXX";
  // `mkstemp` fills in the name in place, hence the writable array. With the name unlinked right
  // after, the file lives only as long as its descriptor and nothing stays behind if the test
  // stops early.
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  struct Case {
    const char* name;
    const char* command;
    int target;  // the file, or a pipe's read end, which refuses every write with EBADF
    // What the file holds afterwards; empty for the pipe cases, which do not touch the file.
    std::string written;
    std::string stdout_text;
    std::string result;
  };
  const Case cases[] = {
      {"its exit", "buffer-then-exit", file, "data", "", "exit 0"},
      {"its verdict", "buffer-then-verdict", file, "data", "Done.\n", "exit 0"},
      {"its failure", "buffer-then-fail", file, "partial", "",
       "failure: " + c_library_error_text(EIO)},
      {"a flush that fails after success", "buffer-then-exit", ends[0], "", "",
       "failure: " + c_library_error_text(EBADF)},
      {"a flush that fails after a failure", "buffer-then-fail", ends[0], "", "",
       "failure: " + c_library_error_text(EIO)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::ftruncate(file, 0), 0);
    // Truncating does not move the file offset. After a case that wrote "data" it stands at 4, and
    // the next write there would leave four zero bytes in front of its text.
    ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
    g_buffered_target = Descriptor{c.target};
    const Ran ran = poll_once({"tv", c.command}, k_buffering_commands, {});
    ASSERT_TRUE(ran.completed) << c.name;
    EXPECT_EQ(ran.result, c.result) << c.name;
    EXPECT_EQ(ran.out, c.stdout_text) << c.name;
    char bytes[16] = {};
    // Reads from position 0 whatever the file offset is; the command's writes have left that at
    // the end of their data.
    const ssize_t count = ::pread(file, bytes, sizeof bytes, 0);
    EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0), c.written)
        << c.name;
  }
  ::close(file);
  ::close(ends[0]);
  ::close(ends[1]);
}

// Commands that buffer, then wait: on the test's gate, or on their own output.
testing::Gate g_buffered_gate;

// "before " is still in the buffer when the gate is reached, so it can get to the file during the
// wait only if the run writes it. "after" is buffered once the wait is over and goes out with the
// flush that follows completion.
Task<CommandOutcome> buffer_then_wait(CommandContext& context) {
  IoStatus written = co_await context.buffered(g_buffered_target).write("before ");
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  (void)co_await g_buffered_gate.wait();
  written = co_await context.buffered(g_buffered_target).write("after");
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

// Wakes itself and is pending once, as an operation does that yields its turn.
struct YieldsItsTurn {
  bool yielded = false;
  Poll<int> poll(Context& cx) {
    // `exchange` returns the old value: false on the first poll, which goes on to wake and be
    // pending, and true on the second, which completes.
    if (std::exchange(yielded, true)) return 0;
    // Waking before returning pending is what tells the run that this is no wait. Without it the
    // run would flush the buffer, and an event loop would have no reason to poll the command
    // again.
    cx.waker.wake();
    return std::nullopt;
  }
};

Task<CommandOutcome> buffer_then_yield(CommandContext& context) {
  IoStatus written = co_await context.buffered(g_buffered_target).write("kept");
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  (void)co_await YieldsItsTurn{};
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

// More than three times what a writer can hold, so it cannot stay in the buffer until the command
// completes: the write has to pass bytes on while the command is still running.
const std::string g_large(std::size_t{3} * BufferedWriter::k_capacity + 11, 'L');

Task<CommandOutcome> buffer_a_lot(CommandContext& context) {
  IoStatus written = co_await context.buffered(g_buffered_target).write("small ");
  // Skipped if the first write failed, so the one check below reports whichever error came first.
  if (written.ok()) written = co_await context.buffered(g_buffered_target).write(g_large);
  if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  co_return ExitWith{EXIT_SUCCESS_CODE};
}

const std::array<Command, 3> k_waiting_commands = {{
    {{"buffer-then-wait", "Buffer, then wait"}, buffer_then_wait},
    {{"buffer-then-yield", "Buffer, then yield"}, buffer_then_yield},
    {{"buffer-a-lot", "Buffer more than a pipe holds"}, buffer_a_lot},
}};

// While a command waits, what it buffered is written; a command that only yields its turn
// is not waiting; and a writer whose own write is waiting for room is left to that write.
TEST(CommandRun, WhatACommandBufferedIsWrittenWhileItWaits) {
  // Unlike the context in `poll_once`, this one can take a turn between polls, which the wait for
  // room in the pipe needs.
  testing::HandContext loop;
  ChildRegistry children;
  ScriptedSink out_sink, err_sink;
  StandardOutput out(out_sink);
  StandardError err(err_sink);
  char name[] = "/tmp/tarvel-run-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  // `pread` leaves the file offset alone, so looking at the file between two polls does not change
  // where the command's next bytes land.
  auto contents = [&] {
    char bytes[64] = {};
    const ssize_t count = ::pread(file, bytes, sizeof bytes, 0);
    return std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
  };
  g_buffered_target = Descriptor{file};
  {
    const std::vector<std::string_view> arguments = {"tv", "buffer-then-wait"};
    Task<RunOutcome> task = run(arguments, k_waiting_commands, out, err, children);
    // A single poll does all of this: the command stops at the gate, the run finds unwritten bytes
    // and flushes them, polls the command again and, with nothing left to write, returns pending.
    EXPECT_FALSE(task.poll(loop.cx()));
    EXPECT_EQ(contents(), "before ") << "written while it waits";
    g_buffered_gate.open(0);
    Poll<RunOutcome> outcome = task.poll(loop.cx());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(*outcome), "exit 0");
    EXPECT_EQ(contents(), "before after");
  }
  ASSERT_EQ(::ftruncate(file, 0), 0);
  // The offset stands at 12 after "before after" and would otherwise carry over to the next
  // command.
  ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
  {
    const std::vector<std::string_view> arguments = {"tv", "buffer-then-yield"};
    Task<RunOutcome> task = run(arguments, k_waiting_commands, out, err, children);
    // The command has woken itself during this poll, so the run returns pending without a flush,
    // although "kept" is in the buffer.
    EXPECT_FALSE(task.poll(loop.cx()));
    EXPECT_EQ(contents(), "") << "a yield is no wait";
    // Here the yield completes and the command ends; the flush after completion is what puts
    // "kept" into the file.
    Poll<RunOutcome> outcome = task.poll(loop.cx());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(contents(), "kept");
  }
  ::close(file);

  // The pipe holds a little already, so the full buffer's write waits for room halfway.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "already there ", 14), 14);
  g_buffered_target = Descriptor{ends[1]};
  const std::vector<std::string_view> arguments = {"tv", "buffer-a-lot"};
  Task<RunOutcome> task = run(arguments, k_waiting_commands, out, err, children);
  std::string received;
  Poll<RunOutcome> outcome;
  // Each round empties the pipe before the turn, so that the turn can find the room the command's
  // write is waiting for. The round that completes leaves the loop without emptying it, so the
  // last bytes are still in the pipe.
  while (!(outcome = task.poll(loop.cx()))) {
    received += testing::take_queued(ends[0]);
    loop.turn();
  }
  EXPECT_EQ(describe(*outcome), "exit 0");
  ::close(ends[1]);
  char chunk[4096];
  ssize_t count = 0;
  // With the write end closed, `read` returns 0 after the last byte, which ends the loop; with it
  // open, the call would block on the empty pipe.
  while ((count = ::read(ends[0], chunk, sizeof chunk)) > 0) {
    received.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  // 14 bytes were put there by the test and 6 are "small ". A flush by the run in the middle of
  // the command's own write could repeat or reorder bytes: the size shows a repeat, and the
  // comparison after it a changed order.
  EXPECT_EQ(received.size(), 14 + 6 + g_large.size()) << "every byte once";
  EXPECT_EQ(received, "already there small " + g_large);
}

}  // namespace
}  // namespace tarvel
