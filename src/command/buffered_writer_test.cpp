#include "command/buffered_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "children/registry.h"
#include "event_loop/with_timeout.h"
#include "io/internal_fault.h"
#include "platform/portable_calls.h"
#include "support/expected_texts.h"
#include "support/loop.h"
#include "support/queued_bytes.h"

namespace tarvel {
namespace {

constexpr std::size_t k_capacity = BufferedWriter::k_capacity;

// A regular file that is already unlinked: it never makes a write wait, and shows exactly
// what was written to it so far.
class ScratchFile {
 public:
  ScratchFile() {
    char name[] = "/tmp/tarvel-buffered-XXXXXX";
    descriptor_ = ::mkstemp(name);
    if (descriptor_ < 0) throw std::runtime_error("mkstemp");
    ::unlink(name);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  [[nodiscard]] Descriptor descriptor() const { return Descriptor{descriptor_}; }
  [[nodiscard]] int release() { return std::exchange(descriptor_, -1); }
  [[nodiscard]] std::string contents() const {
    struct stat status = {};
    if (::fstat(descriptor_, &status) != 0) throw std::runtime_error("fstat");
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (::pread(descriptor_, bytes.data(), bytes.size(), 0) != status.st_size) {
      throw std::runtime_error("pread");
    }
    return bytes;
  }

 private:
  int descriptor_ = -1;
};

// Bytes that are not all alike, so a byte out of place shows.
std::string pattern(std::size_t size, char first) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return bytes;
}

struct BufferedWriterFixture : ::testing::Test {
  testing::HandContext loop;
  StreamTable streams;

  // Polls once: what a write or flush that never has to wait completes with.
  IoStatus at_once(BufferedWrite operation) {
    Poll<IoStatus> done = operation.poll(loop.cx());
    if (!done) throw std::runtime_error("the operation waited");
    return *done;
  }
};

TEST_F(BufferedWriterFixture, BytesWaitUntilTheBufferFillsOrIsFlushed) {
  ScratchFile file;
  BufferedWriter writer(streams, file.descriptor(), nullptr);
  ASSERT_TRUE(at_once(writer.write("ab")).ok());
  ASSERT_TRUE(at_once(writer.write("cd")).ok());
  EXPECT_EQ(file.contents(), "") << "small writes stay in the buffer";
  EXPECT_EQ(writer.buffered(), 4U);

  const std::string more = pattern(k_capacity - 4 + 3, 'A');
  ASSERT_TRUE(at_once(writer.write(more)).ok());
  const std::string all = "abcd" + more;
  EXPECT_EQ(file.contents(), all.substr(0, k_capacity)) << "a full buffer is written whole";
  EXPECT_EQ(writer.buffered(), 3U);

  ASSERT_TRUE(at_once(writer.flush()).ok());
  EXPECT_EQ(file.contents(), all);
  EXPECT_EQ(writer.buffered(), 0U);
  EXPECT_TRUE(at_once(writer.flush()).ok()) << "a flush of nothing";
  EXPECT_EQ(file.contents(), all);
}

TEST_F(BufferedWriterFixture, BytesThatFillABufferByThemselvesGoStraightThroughInOrder) {
  ScratchFile file;
  BufferedWriter writer(streams, file.descriptor(), nullptr);
  ASSERT_TRUE(at_once(writer.write("head ")).ok());
  const std::string large = pattern(3 * k_capacity + 17, 'a');
  ASSERT_TRUE(at_once(writer.write(large)).ok());
  EXPECT_EQ(writer.buffered(), 0U) << "nothing of a large write is kept back";
  EXPECT_EQ(file.contents(), "head " + large);
  ASSERT_TRUE(at_once(writer.write(" tail")).ok());
  ASSERT_TRUE(at_once(writer.flush()).ok());
  EXPECT_EQ(file.contents(), "head " + large + " tail");
}

// A pipe as a shell hands it over, which a reader drains slowly: the writer waits for room
// through the loop, and every byte arrives once, in order.
TEST_F(BufferedWriterFixture, AFullPipeIsWaitedForThroughTheLoop) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  BufferedWriter writer(streams, Descriptor{ends[1]}, nullptr);
  const std::string bytes = pattern(5 * k_capacity + 99, '0');
  BufferedWrite write = writer.write(bytes);
  std::string received;
  Poll<IoStatus> done;
  auto drain = [&] { received += testing::take_queued(ends[0]); };
  int waits = 0;
  while (!(done = write.poll(loop.cx()))) {
    ++waits;
    drain();
    loop.turn();
  }
  ASSERT_TRUE(done->ok());
  BufferedWrite flush = writer.flush();
  while (!(done = flush.poll(loop.cx()))) {
    drain();
    loop.turn();
  }
  ASSERT_TRUE(done->ok());
  drain();
  EXPECT_GT(waits, 0) << "the pipe filled at least once";
  EXPECT_EQ(received, bytes);
  ::close(ends[0]);
  ::close(ends[1]);
}

// A flush cut short halfway (a race of the command's own gave up on it) keeps what the
// descriptor did not take, and the next flush writes exactly that.
TEST_F(BufferedWriterFixture, AFlushCutShortKeepsWhatWasNotWritten) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "already ", 8), 8);  // so a whole buffer does not fit
  BufferedWriter writer(streams, Descriptor{ends[1]}, nullptr);
  const std::string bytes = pattern(k_capacity, 'a');
  ASSERT_TRUE(at_once(writer.write(bytes)).ok());
  {
    BufferedWrite flush = writer.flush();
    EXPECT_FALSE(flush.poll(loop.cx())) << "the pipe took part of it";
    EXPECT_TRUE(writer.busy());
  }
  EXPECT_FALSE(writer.busy());
  std::string received = testing::take_queued(ends[0]);
  EXPECT_GT(received.size(), 8U);
  EXPECT_EQ(writer.buffered(), 8 + bytes.size() - received.size());
  loop.turn();
  BufferedWrite again = writer.flush();
  Poll<IoStatus> done;
  while (!(done = again.poll(loop.cx()))) {
    received += testing::take_queued(ends[0]);
    loop.turn();
  }
  ASSERT_TRUE(done->ok());
  received += testing::take_queued(ends[0]);
  EXPECT_EQ(received, "already " + bytes) << "every byte once";
  ::close(ends[0]);
  ::close(ends[1]);
}

// A write raced against a deadline: the bytes the pipe took are gone from the buffer, the
// rest wait in it for the next flush, and every byte arrives once.
TEST_F(BufferedWriterFixture, AWriteThatTimesOutKeepsWhatTheDescriptorDidNotTake) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  BufferedWriter writer(streams, Descriptor{ends[1]}, nullptr);
  const std::string bytes = pattern(4 * k_capacity, 'k');
  auto raced = with_timeout(writer.write(bytes), std::chrono::milliseconds(20));
  Poll<Result<IoStatus, TimedOut>> done;
  while (!(done = raced.poll(loop.cx()))) loop.turn();
  ASSERT_FALSE(done->ok()) << "nobody reads the pipe";
  EXPECT_FALSE(writer.busy());
  std::string received = testing::take_queued(ends[0]);
  BufferedWrite rest = writer.flush();
  Poll<IoStatus> flushed;
  while (!(flushed = rest.poll(loop.cx()))) {
    received += testing::take_queued(ends[0]);
    loop.turn();
  }
  ASSERT_TRUE(flushed->ok());
  received += testing::take_queued(ends[0]);
  // Bytes that fill buffers by themselves go past the buffer: what the pipe took of them
  // arrives in order, and the flush adds nothing twice.
  EXPECT_EQ(received, bytes.substr(0, received.size()));
  EXPECT_GE(received.size(), k_capacity);
  ::close(ends[0]);
  ::close(ends[1]);
}

// A write that fails is the error, and what was buffered goes with it: no later flush
// delivers bytes that the error has reported as not written.
TEST_F(BufferedWriterFixture, AWriteThatFailsIsTheErrorAndDropsWhatWasBuffered) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  const Descriptor read_end{ends[0]};  // not opened for writing: every write fails with EBADF
  struct Case {
    const char* name;
    std::string buffered_first;
    std::string written;
    bool flushed;
  };
  const Case cases[] = {
      {"by a flush", "abc", "", true},
      {"by a buffer that fills", "abc", pattern(k_capacity, 'x'), false},
      {"by a write straight through", "", pattern(k_capacity + 1, 'x'), false},
  };
  for (const Case& c : cases) {
    StreamTable table;
    BufferedWriter writer(table, read_end, nullptr);
    if (!c.buffered_first.empty()) {
      ASSERT_TRUE(at_once(writer.write(c.buffered_first)).ok()) << c.name;
    }
    const IoStatus failed = c.flushed ? at_once(writer.flush()) : at_once(writer.write(c.written));
    ASSERT_FALSE(failed.ok()) << c.name;
    EXPECT_EQ(failed.error().text(), testing::c_library_error_text(EBADF)) << c.name;
    EXPECT_EQ(writer.buffered(), 0U) << c.name;
    EXPECT_TRUE(at_once(writer.flush()).ok()) << c.name << ": nothing is left to fail again";
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

// The context keeps one writer per descriptor. Bytes left for a descriptor the command has
// closed are never written into whatever takes the number next: the writer faults when it
// would write them, and so do the context's lookup and the frame's flush. A writer flushed
// before the close serves the next file with that number.
TEST_F(BufferedWriterFixture, BytesLeftForADescriptorClosedBeforeTheirFlushAreAFault) {
  ChildRegistry children;
  CommandIo io(standard_output(), standard_error(), children);
  ScratchFile first;
  const int number = first.release();
  OwnedDescriptor owned = CommandIoInternals::adopt(io, number);
  BufferedWriter& writer = io.buffered(owned.descriptor());
  EXPECT_EQ(&io.buffered(owned.descriptor()), &writer) << "one writer per descriptor";
  ASSERT_TRUE(at_once(writer.write("stranded")).ok());
  owned.close();

  EXPECT_TRUE(at_once(writer.write("more")).ok()) << "taking bytes writes nothing";
  EXPECT_THROW((void)writer.flush().poll(loop.cx()), InternalFault);
  EXPECT_THROW((void)io.buffered(Descriptor{number}), InternalFault);
  Task<IoStatus> frame_flush = CommandIoInternals::flush_buffered(io);
  EXPECT_THROW((void)frame_flush.poll(loop.cx()), InternalFault);
}

TEST_F(BufferedWriterFixture, AWriterFlushedBeforeItsDescriptorClosedServesTheNumberNext) {
  ChildRegistry children;
  CommandIo io(standard_output(), standard_error(), children);
  ScratchFile first;
  const int number = first.release();
  OwnedDescriptor owned = CommandIoInternals::adopt(io, number);
  ASSERT_TRUE(at_once(io.buffered(owned.descriptor()).write("to the first")).ok());
  ASSERT_TRUE(at_once(io.buffered(owned.descriptor()).flush()).ok());
  char check[16] = {};
  ASSERT_EQ(::pread(number, check, sizeof check, 0), 12);
  owned.close();

  ScratchFile second;
  if (second.descriptor().number != number) {
    ASSERT_EQ(::dup2(second.descriptor().number, number), number);
  }
  OwnedDescriptor again = CommandIoInternals::adopt(io, number);
  ASSERT_TRUE(at_once(io.buffered(again.descriptor()).write("to the second")).ok());
  ASSERT_TRUE(at_once(io.buffered(again.descriptor()).flush()).ok());
  EXPECT_EQ(second.contents(), "to the second");
}

// The frame's flush after a command: every writer, in the order they were made, each as
// far as it goes, and the first error.
TEST_F(BufferedWriterFixture, TheFrameFlushesEveryWriterAndReportsTheFirstError) {
  int ends[2];
  ASSERT_EQ(platform::make_pipe(ends, O_CLOEXEC), 0);
  ScratchFile file;
  ChildRegistry children;
  CommandIo io(standard_output(), standard_error(), children);
  ASSERT_TRUE(at_once(io.buffered(Descriptor{ends[0]}).write("refused")).ok());
  ASSERT_TRUE(at_once(io.buffered(file.descriptor()).write("delivered")).ok());
  Task<IoStatus> frame_flush = CommandIoInternals::flush_buffered(io);
  Poll<IoStatus> flushed = frame_flush.poll(loop.cx());
  ASSERT_TRUE(flushed);
  ASSERT_FALSE(flushed->ok());
  EXPECT_EQ(flushed->error().text(), testing::c_library_error_text(EBADF));
  EXPECT_EQ(file.contents(), "delivered") << "a failure of one writer does not stop the next";
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace tarvel
