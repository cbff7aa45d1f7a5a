/*
 * Drives StandardSink against real descriptors: a file, a device, pipes, a socket and a
 * pseudo-terminal. Each test hands the sink a CutShort and a ScriptedWaits, which stands where a
 * blocking wait would be: its callback either makes room by draining the pipe or sets requested,
 * as a termination would. A pipe is first filled until even one byte would block, so that the next
 * write has to wait. The tests then compare the returned count and error with the number of waits,
 * and with what actually reached the other end.
 */
#include "main/standard_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "support/descriptor.h"
#include "support/fresh_process.h"

namespace tarvel {
namespace {

using testing::blocking_pipe;
using testing::Fd;
using testing::PipeEnds;

// Fills a descriptor through a description of the test's own, so that its flags stay.
void fill(const Fd& descriptor) {
  // O_NONBLOCK is on only while filling, since a blocking descriptor would hang the test at the
  // first write without room. The saved flags go back at the end, so the sink meets a pipe that
  // blocks.
  const int flags = ::fcntl(descriptor.get(), F_GETFL);
  (void)::fcntl(descriptor.get(), F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'f');
  while (::write(descriptor.get(), chunk.data(), chunk.size()) > 0) {
  }
  // On Linux a non-blocking write of up to PIPE_BUF (4096) bytes is all or nothing, so the loop
  // above can stop with some room left. Single bytes use it up.
  while (::write(descriptor.get(), chunk.data(), 1) > 0) {
  }
  (void)::fcntl(descriptor.get(), F_SETFL, flags);
}

// Empties the descriptor and returns the number of bytes it held. Without O_NONBLOCK the last read
// would block for as long as a write end is open.
std::size_t drain(const Fd& descriptor) {
  const int flags = ::fcntl(descriptor.get(), F_GETFL);
  (void)::fcntl(descriptor.get(), F_SETFL, flags | O_NONBLOCK);
  char sink[65536];
  std::size_t total = 0;
  ssize_t count;
  while ((count = ::read(descriptor.get(), sink, sizeof sink)) > 0)
    total += static_cast<std::size_t>(count);
  (void)::fcntl(descriptor.get(), F_SETFL, flags);
  return total;
}

// Waits as a test tells it to, and counts what the sink asked of it.
class ScriptedWaits final : public RoomWaits {
 public:
  bool termination_requested() noexcept override { return requested; }
  void prepare() noexcept override { ++prepared; }
  // Returns at once. The answer is read after the callback has run, so a callback that sets
  // requested makes this same wait report false.
  bool wait_for_room(int descriptor) noexcept override {
    ++waits;
    waited_on = descriptor;
    if (on_wait) on_wait();
    return !requested;
  }

  bool requested = false;
  int prepared = 0;
  int waits = 0;
  // Stays -1 until the first wait, which no descriptor can be, so that a test can tell no wait
  // from a wait on any descriptor.
  int waited_on = -1;
  std::function<void()> on_wait;
};

struct SinkFixture : ::testing::Test {
  // Shared by the sinks of one test, so that a cut on one stream is seen by the other.
  CutShort cut_short;
  ScriptedWaits waits;
  // Longer than a pipe must take as one piece: with a PIPE_BUF of 4096 it is 12288 bytes, of which
  // the first write to a pipe is expected to take 4096.
  const std::string large = std::string(std::size_t{3} * PIPE_BUF, 'x');

  RawWrite write(StandardSink& sink, const std::string& bytes) {
    return sink.write(bytes.data(), bytes.size());
  }
};

TEST_F(SinkFixture, EachKindTakesWhatItCanWithoutWaiting) {
  char name[] = "/tmp/tarvel-sink-XXXXXX";
  // The name is removed at once and the open descriptor keeps the file alive, so nothing stays
  // behind in /tmp however the test ends.
  const Fd file(::mkstemp(name));
  ::unlink(name);
  const Fd null_device(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const PipeEnds pipe = blocking_pipe();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const Fd socket(pair[0]);
  const Fd peer(pair[1]);
  const struct {
    const char* name;
    int descriptor;
    long taken;
  } rows[] = {
      {"a regular file takes it all", file.get(), static_cast<long>(large.size())},
      {"the null device takes it all", null_device.get(), static_cast<long>(large.size())},
      {"a pipe with room takes what it takes whole", pipe.write.get(), PIPE_BUF},
      {"a socket takes what it has room for", socket.get(), static_cast<long>(large.size())},
  };
  // Each row gets a new sink and a single write. The pipe row stops at PIPE_BUF although there is
  // room for more: on a blocking pipe a longer write could block partway.
  for (const auto& row : rows) {
    StandardSink sink(row.descriptor, cut_short, waits);
    const RawWrite written = write(sink, large);
    EXPECT_EQ(written.count, row.taken) << row.name;
  }
  EXPECT_EQ(waits.waits, 0);
  EXPECT_EQ(waits.prepared, 0) << "nothing had to wait, so no handler was installed";
}

TEST_F(SinkFixture, AWriteThatWouldWaitWaitsForRoomAndGoesOnWhenItComes) {
  const PipeEnds pipe = blocking_pipe();
  fill(pipe.write);
  StandardSink sink(pipe.write.get(), cut_short, waits);
  // Plays the reader from inside the wait. As requested stays false, the wait reports room and the
  // sink tries the write again.
  waits.on_wait = [&] { (void)drain(pipe.read); };
  const RawWrite written = write(sink, "a line\n");
  EXPECT_EQ(written.count, 7);
  EXPECT_EQ(waits.prepared, 1) << "the handlers are installed before the first wait";
  EXPECT_EQ(waits.waits, 1);
  EXPECT_EQ(waits.waited_on, pipe.write.get());
  EXPECT_FALSE(cut_short.happened());
}

// After a termination nothing more of the run is written, on either stream; the report that
// follows writes what goes at once and waits for nobody.
TEST_F(SinkFixture, ATerminationCutsTheWriteShortAndOnlyTheReportIsWrittenAfter) {
  const PipeEnds full = blocking_pipe();
  fill(full.write);
  const PipeEnds roomy = blocking_pipe();
  // The two sinks have different pipes but one CutShort: the second pipe has room, so only the
  // shared cut can explain a refusal there.
  StandardSink output(full.write.get(), cut_short, waits);
  StandardSink error(roomy.write.get(), cut_short, waits);
  // The termination arrives during the wait, which then returns false, and the write ends with -1
  // instead of trying again.
  waits.on_wait = [&] { waits.requested = true; };
  const RawWrite cut = write(output, "Rested.\n");
  EXPECT_EQ(cut.count, -1);
  EXPECT_EQ(cut.error, k_write_cut_short);
  EXPECT_TRUE(cut_short.happened());

  const RawWrite refused = write(error, "the verdict could not be written\n");
  EXPECT_EQ(refused.error, k_write_cut_short) << "nothing of the run after the cut";
  // The error alone would not prove that no byte went out; the empty pipe does.
  EXPECT_EQ(drain(roomy.read), 0u);

  cut_short.begin_report();
  // requested is still true, so a wait from here on returns false at once. The count is taken now
  // to leave out the wait that led to the cut: of the two writes below, only the one to the full
  // pipe adds to it.
  const int waits_before = waits.waits;
  EXPECT_EQ(write(error, "tarvel: terminated by SIGTERM\n").count, 30) << "the report's detail";
  EXPECT_EQ(write(output, "tarvel failed\n").error, k_write_cut_short)
      << "the report's line on the full pipe is dropped";
  EXPECT_EQ(waits.waits - waits_before, 1) << "and the wait ends at once";
}

// Whoever made the shared description non-blocking chose not to be waited on.
TEST_F(SinkFixture, AFullPipeSetNonBlockingFailsWithEagainWithoutWaiting) {
  const PipeEnds pipe = blocking_pipe();
  fill(pipe.write);
  // Set after fill, which puts back the flags it found, and before the sink is made.
  ASSERT_EQ(::fcntl(pipe.write.get(), F_SETFL, ::fcntl(pipe.write.get(), F_GETFL) | O_NONBLOCK), 0);
  StandardSink sink(pipe.write.get(), cut_short, waits);
  const RawWrite written = write(sink, "x\n");
  EXPECT_EQ(written.count, -1);
  EXPECT_EQ(written.error, EAGAIN);
  EXPECT_EQ(waits.waits, 0);
}

// The start-up look is trusted for the first write only, and not once others may write.
TEST_F(SinkFixture, TheStartUpLookIsForgottenOnceOthersMayWrite) {
  const PipeEnds pipe = blocking_pipe();
  fill(pipe.write);
  StandardSink sink(pipe.write.get(), cut_short, waits);
  // Trusting this look would send the first write straight to a full, blocking pipe, where it
  // would hang. After forget_room the sink has to look again, which the wait and the cut below
  // prove.
  sink.had_room_at_start();
  sink.forget_room();
  waits.on_wait = [&] { waits.requested = true; };
  EXPECT_EQ(write(sink, "x\n").error, k_write_cut_short) << "a look of its own, and a wait";
}

// Its first touch of a terminal installs handlers, which stay for the process: a fresh one.
TEST(StandardSink, ATerminalGetsADescriptionOfItsOwnAndNeverBlocks) {
  EXPECT_IN_FRESH_PROCESS([] {
    // The checks run in the other process, so their results are gathered here and returned.
    testing::Findings findings;
    const Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The other side of a pseudo-terminal can be opened only after grantpt and unlockpt have
    // succeeded.
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
      findings.expect(false, "a pseudo-terminal opens");
      return findings;
    }
    const Fd terminal(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int flags = ::fcntl(terminal.get(), F_GETFL);
    CutShort cut_short;
    ScriptedWaits waits;
    waits.on_wait = [&] { waits.requested = true; };
    StandardSink sink(terminal.get(), cut_short, waits);
    // Nobody reads the other side: the terminal fills, and the write is cut, not blocked.
    const std::string large(std::size_t{3} * PIPE_BUF, 'x');
    RawWrite written{0, 0};
    // One write may take only part of the bytes, so it is repeated until one fails. The first wait
    // sets requested, which turns that write's count negative. The bound of 10000 ends the loop if
    // no write ever fails; error is then not the cut, and the check below reports it.
    for (int i = 0; i < 10000 && written.count >= 0; ++i) {
      written = sink.write(large.data(), large.size());
    }
    findings.expect(written.error == k_write_cut_short, "the write is cut short");
    findings.expect(waits.waited_on >= 0 && waits.waited_on != terminal.get(),
                    "it waits on a description of its own");
    // Status flags belong to the open description, which other processes can share, so O_NONBLOCK
    // set there would change the terminal for them too.
    findings.expect(::fcntl(terminal.get(), F_GETFL) == flags, "the shared flags are untouched");
    return findings;
  });
}

}  // namespace
}  // namespace tarvel
