#include "command/command_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "event_loop/reactor.h"
#include "io/internal_fault.h"
#include "support/event_loop_fakes.h"
#include "support/loop.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

using testing::ManualContext;
using testing::ScriptedRandom;
using testing::ScriptedSink;

struct CommandIoFixture : ::testing::Test {
  Reactor reactor = testing::make_reactor();
  ScriptedRandom random;
  ManualContext manual{random};
  StreamTable streams;
  int ends[2] = {-1, -1};

  CommandIoFixture() {
    manual.cx.reactor = &reactor;
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  }
  ~CommandIoFixture() override {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  std::string drained() {
    char bytes[256];
    const ssize_t count = ::read(ends[0], bytes, sizeof bytes);
    return count > 0 ? std::string(bytes, static_cast<std::size_t>(count)) : "";
  }
};

// What the command left in standard output's buffer goes first, and the buffer then knows
// the stream stopped mid-line, so that a verdict after it starts a line of its own.
TEST_F(CommandIoFixture, BytesWrittenEarlierThroughTheBufferGoFirst) {
  ScriptedSink sink;
  StandardOutput out(sink);
  ASSERT_TRUE(out.write({"head "}).ok());
  ASSERT_EQ(out.buffered(), "head ");
  WriteBytes write(streams, Descriptor{ends[1]}, "and tail", &out);
  Poll<IoStatus> written = write.poll(manual.cx);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->ok());
  EXPECT_EQ(drained(), "head and tail");
  EXPECT_EQ(out.buffered(), "");
  EXPECT_EQ(sink.accepted(), "") << "nothing went through the buffer's own sink";
  EXPECT_FALSE(out.at_line_start());

  WriteBytes newline(streams, Descriptor{ends[1]}, "\n", &out);
  ASSERT_TRUE(newline.poll(manual.cx));
  EXPECT_TRUE(out.at_line_start());
}

TEST_F(CommandIoFixture, ACallTheDescriptorWasNotOpenedForFailsAsItWouldWithoutTheStream) {
  char byte = 0;
  ReadBytes read(streams, Descriptor{ends[1]}, {&byte, 1});
  Poll<Result<std::size_t, IoError>> got = read.poll(manual.cx);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ok()) << "a pipe's write end cannot be read";
  EXPECT_EQ(got->error().os_error(), EBADF);

  WriteBytes write(streams, Descriptor{ends[0]}, "x", nullptr);
  Poll<IoStatus> written = write.poll(manual.cx);
  ASSERT_TRUE(written);
  ASSERT_FALSE(written->ok()) << "nor its read end written";
  EXPECT_EQ(written->error().os_error(), EBADF);
}

TEST_F(CommandIoFixture, AReadIntoAnEmptyBufferIsAFault) {
  ReadBytes read(streams, Descriptor{ends[0]}, {});
  EXPECT_THROW((void)read.poll(manual.cx), InternalFault);
}

}  // namespace
}  // namespace tarvel
