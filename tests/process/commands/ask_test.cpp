// ask of `tarvel_example_commands`, seen from outside, against servers the test plays itself
// on sockets of its own (tests/support/socket_fixtures.h): one that answers, one that never
// does, one whose backlog is full until the test makes room, and a path with nothing there.
// The servers take their turns between the test's own checks, so no thread runs meanwhile,
// and every socket file goes with the scratch directory.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"
#include "support/socket_fixtures.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

// Generous bounds for a server's waits; a test that reaches one has failed.
constexpr int k_patience_ms = 20000;

void send_all(const Fd& socket, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    pollfd ready{socket.get(), POLLOUT, 0};
    ASSERT_EQ(::poll(&ready, 1, k_patience_ms), 1) << "no room to send the reply";
    const ssize_t count = ::send(socket.get(), bytes.data() + done, bytes.size() - done, 0);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ASSERT_GT(count, 0) << "send: " << errno;
    done += static_cast<std::size_t>(count);
  }
}

// Takes one connection, reads the request to its end (ask ends its side after the message),
// answers, and closes.
std::string serve_one(const Fd& listener, const std::string& reply) {
  const Fd connection = accept_within(listener, k_patience_ms);
  if (!connection.valid()) return "(ask never connected)";
  std::string request = read_until_end(connection, k_patience_ms);
  send_all(connection, reply);
  return request;
}

std::string terminated_by_sigterm() { return "tarvel: terminated by SIGTERM\n"; }

// The reply is data: passed on byte for byte, with no verdict and no line break added.
TEST(ProcessAsk, PrintsTheReplyOfAServerThatAnswersAndSendsTheMessageAsGiven) {
  struct Case {
    const char* name;
    std::string message;
    std::string reply;
  };
  const Case cases[] = {
      {"a line for a line", "what time is it?", "it is late\n"},
      {"no line break, no reply", "ping", ""},
      // An argument holds no NUL byte; a reply may.
      {"bytes that are not text", "\xff\x01 \xc3\xa9\n",
       std::string("\x00\xfe reply without an end", 22)},
      {"a reply of many parts", "more", std::string(std::size_t{48} * 1024, 'r')},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    const std::string path = scratch.path_of("service");
    const Fd listener = listen_on(path, 4);
    Child child(example({"ask", path, c.message}));
    EXPECT_EQ(serve_one(listener, c.reply), c.message) << c.name;
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.out, c.reply) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name;
  }
}

TEST(ProcessAsk, AServerThatNeverAnswersIsLeftBySigterm) {
  if (auto reason = why_child_states_are_hidden()) GTEST_SKIP() << *reason;
  ScratchDirectory scratch;
  const std::string path = scratch.path_of("silent");
  const Fd listener = listen_on(path, 4);
  Child child(example({"ask", path, "hello?"}));
  const Fd connection = accept_within(listener, k_patience_ms);
  ASSERT_TRUE(connection.valid());
  EXPECT_EQ(read_until_end(connection, k_patience_ms), "hello?");
  // Holding the connection open, the test never answers: ask waits for the reply in the loop.
  ASSERT_TRUE(wait_until_waiting_without_timeout(child));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, k_failure_line);
  EXPECT_EQ(outcome.err, terminated_by_sigterm());
  EXPECT_EQ(outcome.ending, Ending::exited(3));
}

// A listener that takes nothing, with its backlog filled by the test's own connections: ask's
// connect is refused with EAGAIN, and nothing announces room, so it tries again on its timers,
// up to 50 ms apart; it is seen waiting on a timer of more than 32 ms, its seventh wait, before
// the test makes room.

TEST(ProcessAsk, WaitsOutAFullBacklogAndIsAnsweredOnceThereIsRoom) {
  if (auto reason = why_child_states_are_hidden()) GTEST_SKIP() << *reason;
  ScratchDirectory scratch;
  const FullBacklog busy(scratch.path_of("busy"));
  ASSERT_FALSE(busy.queued.empty());
  Child child(example({"ask", busy.path, "let me in"}));
  ASSERT_TRUE(wait_until_waiting_with_timeout_between(child, 33, 50));
  // The connections that fill the backlog are taken first, then ask's, which gets in on a
  // later try.
  for (std::size_t i = 0; i < busy.queued.size(); ++i) {
    ASSERT_TRUE(accept_within(busy.listener, k_patience_ms).valid()) << "queued connection " << i;
  }
  EXPECT_EQ(serve_one(busy.listener, "welcome\n"), "let me in");
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "welcome\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
}

TEST(ProcessAsk, IsEndedBySigtermWhileItWaitsForRoomInTheBacklog) {
  if (auto reason = why_child_states_are_hidden()) GTEST_SKIP() << *reason;
  ScratchDirectory scratch;
  const FullBacklog busy(scratch.path_of("busy"));
  Child child(example({"ask", busy.path, "let me in"}));
  ASSERT_TRUE(wait_until_waiting_with_timeout_between(child, 33, 50));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, k_failure_line);
  EXPECT_EQ(outcome.err, terminated_by_sigterm());
  EXPECT_EQ(outcome.ending, Ending::exited(3));
}

// The report names the path exactly as given, controls made visible, with the system's text.
TEST(ProcessAsk, APathWithNothingThereIsReportedWithThePathAndTheReason) {
  ScratchDirectory scratch;
  struct Case {
    const char* name;
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"a plain path", scratch.path_of("missing"), scratch.path_of("missing")},
      {"a path with a terminal control", scratch.path_of("gone\x1b[1m"),
       scratch.path_of("gone\\x1b[1m")},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(example({"ask", c.path, "anyone?"}));
    EXPECT_EQ(outcome.out, k_failure_line) << c.name;
    EXPECT_EQ(outcome.err, "tarvel: could not connect to '" + c.shown +
                               "': " + c_library_error_text(ENOENT) + "\n")
        << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
