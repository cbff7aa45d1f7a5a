// A termination signal that reaches the program while one of its own texts waits for a
// reader who never reads. Whatever the destination (a full pipe, a full socket, a terminal
// nobody reads, a terminal whose output is stopped) and whatever the text (the help, the
// version, a diagnostic, a verdict, a command's own err() text, the report after a command
// was cut short), the run ends
// as a signal ends it: exit 3, "tarvel: terminated by SIG..." where standard error has room,
// and nothing on standard output that reports success or an invalid invocation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

// A descriptor for the child that takes nothing more, and what the test keeps of it.
struct Destination {
  Fd child_end;
  Fd kept;  // the other end, never read while the child runs
};

Destination full_pipe() {
  Pipe pipe = make_pipe();
  shrink_to_one_page(pipe.write);
  (void)fill(pipe.write, /*leave_non_blocking=*/false);
  return {std::move(pipe.write), std::move(pipe.read)};
}

Destination full_socket() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  Fd child_end(ends[0]);
  (void)fill(child_end, /*leave_non_blocking=*/false);
  return {std::move(child_end), Fd(ends[1])};
}

// A terminal moves what it took on to its reader's side a moment later and has room again,
// so it is full once no room has come back for a while.
Destination unread_terminal() {
  std::optional<Terminal> terminal = open_terminal(/*raw=*/true);
  if (!terminal) return {};
  for (;;) {
    (void)fill(terminal->device, /*leave_non_blocking=*/false);
    pollfd room = {terminal->device.get(), POLLOUT, 0};
    if (::poll(&room, 1, 100) == 0) break;
  }
  return {std::move(terminal->device), std::move(terminal->controller)};
}

Destination stopped_terminal() {
  std::optional<Terminal> terminal = open_terminal(/*raw=*/true);
  if (!terminal || ::tcflow(terminal->device.get(), TCOOFF) != 0) return {};
  return {std::move(terminal->device), std::move(terminal->controller)};
}

struct DestinationKind {
  const char* name;
  std::function<Destination()> make;
};

enum class Blocked { Out, Err };

struct Text {
  const char* name;
  Spawn spawn;
  Blocked blocked;
  bool stderr_a_file = false;
};

std::vector<Text> texts() {
  Spawn help;
  help.argv = {"tarvel", "--help"};
  Spawn version;
  version.argv = {"tarvel", "-V"};
  Spawn diagnostic;
  diagnostic.argv = {"tarvel", "--bogus"};
  Spawn copy = example({"copy"});
  copy.in = Slot::file("/dev/zero");
  return {
      {"the help", help, Blocked::Out},
      {"the version", version, Blocked::Out},
      {"a diagnostic", diagnostic, Blocked::Err},
      {"nap's verdict", example({"nap"}), Blocked::Out},
      {"say's verdict", example({"say", "hi"}), Blocked::Out},
      // A command's own text through err(): its rejection of a value it read.
      {"say's own diagnostic", example({"say", "--times", "0", "hi"}), Blocked::Err},
      {"copy's report", copy, Blocked::Out, /*stderr_a_file=*/true},
  };
}

class ProcessBlockedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  }
};

TEST_F(ProcessBlockedWrite, ATerminationSignalEndsEveryTextThatWaitsForANonReader) {
  const DestinationKind destinations[] = {
      {"a full pipe", full_pipe},
      {"a full socket", full_socket},
      {"a terminal nobody reads", unread_terminal},
      {"a terminal whose output is stopped", stopped_terminal},
  };
  const std::vector<int> watched = {SIGINT, SIGTERM, SIGHUP};
  for (const DestinationKind& destination : destinations) {
    for (const Text& text : texts()) {
      for (const TerminationSignal& signal : k_termination_signals) {
        const std::string row =
            std::string(text.name) + " into " + destination.name + ", " + signal.name;
        Destination made = destination.make();
        ASSERT_TRUE(made.child_end.valid()) << row << ": could not make the destination";
        Spawn spawn = text.spawn;
        const TemporaryFile errors;
        (text.blocked == Blocked::Out ? spawn.out : spawn.err) = Slot::from(made.child_end);
        if (text.stderr_a_file) spawn.err = Slot::file(errors.path());
        Child child(spawn);
        made.child_end.reset();
        ASSERT_TRUE(wait_until_catching(child, watched)) << row;
        ASSERT_TRUE(wait_until_waiting_without_timeout(child)) << row;
        ASSERT_EQ(::kill(child.pid(), signal.number), 0) << row;
        ASSERT_TRUE(wait_until_ended(child)) << row << ": the signal did not end the run";
        const Outcome outcome = child.finish();
        EXPECT_EQ(outcome.ending, Ending::exited(3)) << row;
        if (text.blocked == Blocked::Err) {
          // The report's detail has nowhere to go; standard output says to stop, and only that.
          EXPECT_EQ(outcome.out, k_failure_line) << row;
        } else {
          EXPECT_EQ(text.stderr_a_file ? errors.contents() : outcome.err,
                    terminated_by(signal.name))
              << row;
        }
      }
    }
  }
}

// A burst of all three, sent at once while the help waits: one ending, naming one of them.
TEST_F(ProcessBlockedWrite, ABurstOfSignalsEndsTheRunOnceWithOneOfTheirNames) {
  Destination made = full_pipe();
  Spawn spawn;
  spawn.argv = {"tarvel", "--help"};
  spawn.out = Slot::from(made.child_end);
  Child child(spawn);
  made.child_end.reset();
  ASSERT_TRUE(wait_until_catching(child, {SIGINT, SIGTERM, SIGHUP}));
  ASSERT_TRUE(wait_until_waiting_without_timeout(child));
  for (int i = 0; i < 50; ++i) (void)::kill(child.pid(), k_termination_signals[i % 3].number);
  ASSERT_TRUE(wait_until_ended(child));
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  EXPECT_TRUE(outcome.err == terminated_by("SIGINT") || outcome.err == terminated_by("SIGTERM") ||
              outcome.err == terminated_by("SIGHUP"))
      << escaped(outcome.err);
}

}  // namespace
}  // namespace tarvel::process_test
