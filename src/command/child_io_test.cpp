#include "command/child_io.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_programs.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// A command's I/O over the process's children, with standard output and error scripted. A
// write to a child that stopped reading fails with EPIPE, as in the program, which ignores
// SIGPIPE from its start.
struct Io {
  Io() { (void)::signal(SIGPIPE, SIG_IGN); }

  testing::ScriptedSink out_sink, err_sink;
  StandardOutput out{out_sink};
  StandardError err{err_sink};
  ChildRegistry children;
  CommandIo io{out, err, children};
};

Program program_of(const std::vector<std::string_view>& words) {
  Program program;
  program.name = words.front();
  program.arguments = std::span<const std::string_view>(words).subspan(1);
  program.err = ChildStream::null_device();
  return program;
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

// Far more than either pipe holds each way: a helper that wrote all its input before it read
// would wait for ever on a child that waits for its output to be read.
TEST(Capture, TradesAHundredMegabytesEachWayWithoutWaitingOnItself) {
  Io io;
  const std::string input = pattern(std::size_t{100} << 20);
  const std::vector<std::string_view> words{"cat"};
  Result<Exchanged, SystemError> captured =
      testing::block_on_new_loop(capture(io.io, program_of(words), input, input.size()));
  ASSERT_TRUE(captured.ok()) << Failure(captured.error()).render_chain();
  EXPECT_EQ(captured.value().status, ExitStatus::exited_with(0));
  ASSERT_EQ(captured.value().output.size(), input.size());
  EXPECT_TRUE(captured.value().output == input) << "the bytes came back changed";
}

TEST(Capture, GivesTheOutputAndStatusOfWhatTheChildDid) {
  struct Case {
    const char* name;
    std::vector<std::string_view> words;
    std::string input;
    std::string output;
    ExitStatus status;
  };
  const Case cases[] = {
      {"no input, a code",
       {"sh", "-c", "echo out; exit 4"},
       "",
       "out\n",
       ExitStatus::exited_with(4)},
      {"a child that stops reading early",
       {"head", "-c", "3"},
       pattern(std::size_t{1} << 20),
       pattern(3),
       ExitStatus::exited_with(0)},
      {"a signal",
       {"sh", "-c", "printf x; kill -KILL $$"},
       "",
       "x",
       ExitStatus::killed_by(SIGKILL)},
      {"a job that holds the pipe after the child ended",
       {"sh", "-c", "sleep 100 & echo hi"},
       "",
       "hi\n",
       ExitStatus::exited_with(0)},
  };
  for (const Case& c : cases) {
    Io io;
    const auto began = std::chrono::steady_clock::now();
    Result<Exchanged, SystemError> captured =
        testing::block_on_new_loop(capture(io.io, program_of(c.words), c.input, 1 << 20));
    ASSERT_TRUE(captured.ok()) << c.name << ": " << Failure(captured.error()).render_chain();
    EXPECT_EQ(captured.value().output, c.output) << c.name;
    EXPECT_EQ(captured.value().status, c.status) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.name;
  }
}

// Output past the limit fails the capture, naming the program, and the child is ended before
// it completes: nothing of it is left running.
TEST(Capture, OutputPastTheLimitFailsItAndEndsTheChild) {
  Io io;
  const std::vector<std::string_view> words{"yes"};
  Result<Exchanged, SystemError> captured =
      testing::block_on_new_loop(capture(io.io, program_of(words), "", 1000));
  ASSERT_FALSE(captured.ok());
  EXPECT_EQ(Failure(captured.error()).render_chain(),
            "could not read the output of 'yes': the output was larger than the limit");
  EXPECT_FALSE(io.children.any_running());

  const std::vector<std::string_view> missing{"tarvel-no-such-program"};
  Result<Exchanged, SystemError> unstarted =
      testing::block_on_new_loop(capture(io.io, program_of(missing), "", 1000));
  ASSERT_FALSE(unstarted.ok());
  EXPECT_STREQ(unstarted.error().operation(), "run");
  EXPECT_EQ(unstarted.error().subject(), "tarvel-no-such-program");
}

}  // namespace
}  // namespace tarvel
