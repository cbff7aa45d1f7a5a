/*
 * Runs both writers against a sink whose results are scripted call by call, then compares the
 * status, the bytes the sink took and the number of calls. Once a script runs out, the sink takes
 * all it is given, so a script lists only the calls that matter. The last two tests use real
 * descriptors instead, to get EBADF and EPIPE from the system itself.
 */
#include "io/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "platform/portable_calls.h"
#include "support/expected_texts.h"
#include "support/scripted_sink.h"

namespace tarvel {
namespace {

using testing::accept_at_most;
using testing::accept_nothing;
using testing::c_library_error_text;
using testing::fail_with;
using testing::ScriptedSink;
using testing::Step;

std::string status_text(const IoStatus& status) {
  return status.ok() ? "ok" : status.error().text();
}

// One formatted write of three pieces, as "tarvel: {detail}\n" is written.
struct WriteCase {
  const char* name;
  std::vector<Step> script;
  std::string expected_status;
  std::string expected_accepted;
  // Counts every call, failed and repeated ones included, which is how a retry shows.
  int expected_calls;
};

// The three pieces are written without a buffer, so a clean run takes three calls. With short
// counts the 8 bytes of "tarvel: " go as 3, 1 and 4, which with the other two pieces makes five.
// `accept_at_most(100)` is more than any piece holds and so just lets one piece through before the
// failure.
TEST(StandardErrorWrite, OutcomeForEachSystemCallResult) {
  const WriteCase cases[] = {
      {"all accepted", {}, "ok", "tarvel: detail\n", 3},
      {"short counts continue",
       {accept_at_most(3), accept_at_most(1)},
       "ok",
       "tarvel: detail\n",
       5},
      {"EINTR repeats the call", {fail_with(EINTR), fail_with(EINTR)}, "ok", "tarvel: detail\n", 5},
      {"EBADF counts as written",
       {fail_with(EBADF), fail_with(EBADF), fail_with(EBADF)},
       "ok",
       "",
       3},
      {"EBADF on one piece only", {accept_at_most(100), fail_with(EBADF)}, "ok", "tarvel: \n", 3},
      {"zero bytes is a fixed error", {accept_nothing()}, "failed to write whole buffer", "", 1},
      {"EPIPE ends the write",
       {accept_at_most(100), fail_with(EPIPE)},
       c_library_error_text(EPIPE),
       "tarvel: ",
       2},
      {"EAGAIN is not repeated", {fail_with(EAGAIN)}, c_library_error_text(EAGAIN), "", 1},
      {"error after a short count keeps the bytes",
       {accept_at_most(4), fail_with(EIO)},
       c_library_error_text(EIO),
       "tarv",
       2},
  };
  for (const auto& c : cases) {
    ScriptedSink sink({c.script.begin(), c.script.end()});
    StandardError err(sink);
    const IoStatus status = err.write({"tarvel: ", "detail", "\n"});
    EXPECT_EQ(status_text(status), c.expected_status) << c.name;
    EXPECT_EQ(sink.accepted(), c.expected_accepted) << c.name;
    EXPECT_EQ(sink.calls(), c.expected_calls) << c.name;
  }
}

// The first piece has no newline and waits; the second completes the line, is joined to it in the
// buffer and both leave in a single flush.
TEST(StandardOutputWrite, LineWithNewlineReachesTheDescriptorInOneCall) {
  ScriptedSink sink;
  StandardOutput out(sink);
  ASSERT_TRUE(out.write({"The invocation is invalid.", "\n"}).ok());
  EXPECT_EQ(sink.accepted(), "The invocation is invalid.\n");
  EXPECT_EQ(sink.calls(), 1);
  EXPECT_TRUE(out.buffered().empty());
  ASSERT_TRUE(out.flush().ok());
  EXPECT_EQ(sink.calls(), 1) << "an empty buffer flushes without a system call";
}

TEST(StandardOutputWrite, TextAfterTheLastNewlineWaitsForTheFlush) {
  ScriptedSink sink;
  StandardOutput out(sink);
  ASSERT_TRUE(out.write({"one\ntwo", " three"}).ok());
  EXPECT_EQ(sink.accepted(), "one\n");
  EXPECT_EQ(out.buffered(), "two three");
  ASSERT_TRUE(out.flush().ok());
  EXPECT_EQ(sink.accepted(), "one\ntwo three");
}

// The text is one piece ending in a newline and the buffer is empty, so all ten bytes take the
// direct path: 2, 2 and then the remaining 6 make three calls. This is why a zero count gives the
// direct write's message here.
TEST(StandardOutputWrite, OutcomeForEachSystemCallResult) {
  const WriteCase cases[] = {
      {"short counts continue", {accept_at_most(2), accept_at_most(2)}, "ok", "help\ntext\n", 3},
      {"EINTR repeats the call", {fail_with(EINTR)}, "ok", "help\ntext\n", 2},
      {"EBADF counts as written", {fail_with(EBADF)}, "ok", "", 1},
      {"zero bytes on a direct write", {accept_nothing()}, "failed to write whole buffer", "", 1},
      {"EPIPE", {fail_with(EPIPE)}, c_library_error_text(EPIPE), "", 1},
      {"ENOSPC after a short count",
       {accept_at_most(5), fail_with(ENOSPC)},
       c_library_error_text(ENOSPC),
       "help\n",
       2},
  };
  for (const auto& c : cases) {
    ScriptedSink sink({c.script.begin(), c.script.end()});
    StandardOutput out(sink);
    EXPECT_EQ(status_text(out.write({"help\ntext\n"})), c.expected_status) << c.name;
    EXPECT_EQ(sink.accepted(), c.expected_accepted) << c.name;
    EXPECT_EQ(sink.calls(), c.expected_calls) << c.name;
  }
}

TEST(StandardOutputWrite, FailingPieceStopsTheLaterPieces) {
  ScriptedSink sink({fail_with(EPIPE)});
  StandardOutput out(sink);
  EXPECT_EQ(status_text(out.write({"first\n", "second\n"})), c_library_error_text(EPIPE));
  EXPECT_EQ(sink.calls(), 1);
  EXPECT_EQ(sink.accepted(), "");
}

// "message" is already buffered when the newline arrives, so the line goes out through the flush
// and carries its error text, unlike a line written directly. The newline was joined before the
// flush and is kept with the rest.
TEST(StandardOutputFlush, ZeroBytesIsTheBufferedDataError) {
  ScriptedSink sink({accept_nothing()});
  StandardOutput out(sink);
  EXPECT_EQ(status_text(out.write({"message", "\n"})), "failed to write the buffered data");
  EXPECT_EQ(out.buffered(), "message\n");
}

TEST(StandardOutputFlush, PartialFailureKeepsTheUnacceptedBytesForTheNextFlush) {
  // Both steps are used up by the first flush: it sends "abc", then fails on "def". The second
  // flush is the third call and must start at "def", not repeat "abc".
  ScriptedSink sink({accept_at_most(3), fail_with(EIO)});
  StandardOutput out(sink);
  ASSERT_TRUE(out.write({"abcdef"}).ok());
  EXPECT_EQ(status_text(out.flush()), c_library_error_text(EIO));
  EXPECT_EQ(sink.accepted(), "abc");
  EXPECT_EQ(out.buffered(), "def");
  ASSERT_TRUE(out.flush().ok());
  EXPECT_EQ(sink.accepted(), "abcdef");
  EXPECT_TRUE(out.buffered().empty());
}

TEST(StandardOutputFlush, DiscardedBytesAreNeverWritten) {
  ScriptedSink sink({accept_at_most(3), fail_with(EAGAIN)});
  StandardOutput out(sink);
  // The newline triggers the flush, which takes three bytes and then fails, leaving four behind.
  EXPECT_EQ(status_text(out.write({"abcdef", "\n"})), c_library_error_text(EAGAIN));
  EXPECT_EQ(out.buffered(), "def\n");
  // Without this, "def\n" would go out ahead of "next".
  out.discard();
  ASSERT_TRUE(out.flush().ok());
  EXPECT_EQ(sink.calls(), 2) << "an emptied buffer flushes without a system call";
  ASSERT_TRUE(out.write({"next", "\n"}).ok());
  EXPECT_EQ(sink.accepted(), "abcnext\n");
}

// The swallowed bytes count as accepted, so the buffer must end up empty although the sink took
// nothing; otherwise each later flush would try them again.
TEST(StandardOutputFlush, EbadfEmptiesTheBuffer) {
  ScriptedSink sink({fail_with(EBADF)});
  StandardOutput out(sink);
  ASSERT_TRUE(out.write({"lost"}).ok());
  ASSERT_TRUE(out.flush().ok());
  EXPECT_TRUE(out.buffered().empty());
  EXPECT_EQ(sink.accepted(), "");
}

TEST(StandardOutputWrite, ChunkLargerThanTheBufferGoesStraightThrough) {
  ScriptedSink sink;
  StandardOutput out(sink);
  const std::string pending(10, 'p');
  // One byte over the capacity can never be buffered. The ten pending bytes are flushed in the
  // first call and the large piece follows directly in the second, which keeps the order.
  const std::string large(StandardOutput::k_capacity + 1, 'x');
  ASSERT_TRUE(out.write({pending, large}).ok());
  EXPECT_EQ(sink.accepted(), pending + large);
  EXPECT_EQ(sink.calls(), 2);
  EXPECT_TRUE(out.buffered().empty());
}

TEST(StandardOutputWrite, FillingTheBufferFlushesWhatWasPending) {
  ScriptedSink sink;
  StandardOutput out(sink);
  // Four bytes stay free, and the six that follow would make 1026 of 1024. The pending 1020 are
  // flushed, and the new piece is buffered whole rather than split to fill the gap.
  const std::string first(StandardOutput::k_capacity - 4, 'a');
  ASSERT_TRUE(out.write({first}).ok());
  EXPECT_EQ(sink.calls(), 0);
  ASSERT_TRUE(out.write({"bcdefg"}).ok());
  EXPECT_EQ(sink.accepted(), first);
  EXPECT_EQ(out.buffered(), "bcdefg");
}

TEST(DescriptorSink, ClosedDescriptorSwallowsWritesAndFlushes) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The number has to stay unused until the writes below; if another open took it, they would
  // reach that file and no EBADF would occur.
  ASSERT_EQ(::close(fd), 0);
  DescriptorSink sink(fd);
  StandardOutput out(sink);
  EXPECT_TRUE(out.write({"no newline"}).ok());
  EXPECT_TRUE(out.flush().ok());
  StandardError err(sink);
  EXPECT_TRUE(err.write({"a", "b"}).ok());
}

TEST(DescriptorSink, PipeWithoutReaderFailsWithBrokenPipe) {
  int fds[2];
  ASSERT_EQ(platform::make_pipe(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::close(fds[0]), 0);
  // By default SIGPIPE ends the process before `write` can return EPIPE, so it is ignored for the
  // test and the previous action is put back afterwards.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  DescriptorSink sink(fds[1]);
  StandardError err(sink);
  EXPECT_EQ(status_text(err.write({"x", "y"})), c_library_error_text(EPIPE));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tarvel
