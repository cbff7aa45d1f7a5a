/*
 * Drives the `OpenPath` operation by hand, without a running event loop. The fixture supplies a
 * loop context, a stream table and a scratch directory; each test polls an operation with
 * `loop.cx()` and, where it stays pending, calls `loop.turn()` before polling again. Opens
 * expected to finish on their first poll go through `at_once`, while the FIFO tests poll step by
 * step. Results are checked both through the stream table and with direct system calls, so the
 * descriptor's real state is seen too. Some tests replace `SystemCalls::open_path` to force an
 * error or count calls.
 */
#include "files/open_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/command_io.h"
#include "event_loop/system_calls.h"
#include "support/expected_texts.h"
#include "support/loop.h"
#include "support/scratch_directory.h"
#include "support/system_call_fakes.h"

namespace tarvel {
namespace {

using Opened = Result<OwnedDescriptor, IoError>;

using testing::ScratchDirectory;

// Uses plain system calls, so it sees what reached the file whatever the stream table holds. A
// file that cannot be opened gives a text no case expects, which makes the comparison fail.
std::string read_file(const std::string& path) {
  std::string bytes;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return "(missing)";
  char chunk[256];
  ssize_t count = 0;
  while ((count = ::read(descriptor, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return bytes;
}

// The number the next open gets: the lowest one free.
int next_number() {
  // Closing the probe frees its number again, so the answer holds only until something else opens
  // or closes a descriptor.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  return probe;
}

// F_GETFD changes nothing and fails on a number that is not open.
bool is_open(int number) { return ::fcntl(number, F_GETFD) != -1; }

struct OpenPathFixture : ::testing::Test {
  testing::HandContext loop;
  StreamTable streams;
  ScratchDirectory directory;
  // For opens that must finish on the first poll. A pending one throws, because ASSERT macros
  // cannot be used in a function that returns a value. The operation is a by-value parameter, so
  // it is gone once the result is returned.
  Opened at_once(OpenPath operation) {
    Poll<Opened> opened = operation.poll(loop.cx());
    if (!opened) throw std::runtime_error("the open waited");
    return std::move(*opened);
  }
  // Makes a fresh `ReadBytes` for each chunk and stops at a count of 0, the end of the input. A
  // pending read throws, so this suits only descriptors whose data and end are already there.
  std::string read_through_streams(Descriptor descriptor) {
    std::string bytes;
    char chunk[256];
    for (;;) {
      ReadBytes read(streams, descriptor, chunk);
      Poll<Result<std::size_t, IoError>> got = read.poll(loop.cx());
      if (!got) throw std::runtime_error("the read waited");
      if (!got->ok()) throw std::runtime_error(got->error().text());
      if (got->value() == 0) return bytes;
      bytes.append(chunk, got->value());
    }
  }
  // A pending write throws, while a failed one is handed back for the caller to check.
  IoStatus write_through_streams(Descriptor descriptor, std::string_view bytes) {
    WriteBytes write(streams, descriptor, bytes, nullptr);
    Poll<IoStatus> written = write.poll(loop.cx());
    if (!written) throw std::runtime_error("the write waited");
    return *written;
  }
};

// Each mode's flags, and what it does to a file that exists and to one that does not. Every
// descriptor is close-on-exec and non-blocking, and its stream is adopted.
TEST_F(OpenPathFixture, EachModeOpensAsItSays) {
  struct Case {
    const char* name;
    OpenFor mode;
    bool exists;
    int access;
    bool appends;
    std::string after;  // the file after "new" is written; for reading, what was read
  };
  // With "new" written over "old text", a mode that keeps the contents leaves "new text", one that
  // appends leaves "old textnew", and one that empties the file leaves "new".
  const Case cases[] = {
      {"read", OpenFor::read, true, O_RDONLY, false, "old text"},
      {"write from the start", OpenFor::write, true, O_WRONLY, false, "new text"},
      {"append", OpenFor::append, true, O_WRONLY, true, "old textnew"},
      {"append to a file it makes", OpenFor::append, false, O_WRONLY, true, "new"},
      {"create over a file", OpenFor::create, true, O_WRONLY, false, "new"},
      {"create a file", OpenFor::create, false, O_WRONLY, false, "new"},
      {"create a new file", OpenFor::create_new, false, O_WRONLY, false, "new"},
  };
  int row = 0;
  for (const Case& c : cases) {
    // Each row has its own file, so no row sees what an earlier one wrote.
    const std::string name = "file" + std::to_string(row++);
    const std::string path = c.exists ? directory.file(name, "old text") : directory.path_of(name);
    Opened opened = at_once(OpenPath(streams, path, c.mode));
    ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error().text();
    const Descriptor descriptor = opened.value().descriptor();
    const int flags = ::fcntl(descriptor.number, F_GETFL);
    // The access mode is a field and not a set of bits (O_RDONLY is 0), so it is masked and
    // compared whole.
    EXPECT_EQ(flags & O_ACCMODE, c.access) << c.name;
    EXPECT_NE(flags & O_NONBLOCK, 0) << c.name;
    EXPECT_EQ((flags & O_APPEND) != 0, c.appends) << c.name;
    // Close-on-exec belongs to the descriptor and not to the open file, hence F_GETFD here and
    // F_GETFL above.
    EXPECT_NE(::fcntl(descriptor.number, F_GETFD) & FD_CLOEXEC, 0) << c.name;
    if (c.mode == OpenFor::read) {
      EXPECT_EQ(read_through_streams(descriptor), c.after) << c.name;
    } else {
      EXPECT_TRUE(write_through_streams(descriptor, "new").ok()) << c.name;
      EXPECT_EQ(read_file(path), c.after) << c.name;
    }
    Result<DescriptorStream*, IoError> stream = streams.get(
        loop.cx(), descriptor, c.mode == OpenFor::read ? Direction::in : Direction::out);
    ASSERT_TRUE(stream.ok()) << c.name;
    EXPECT_TRUE(stream.value()->adopted()) << c.name;
  }
}

// Fails the first call with EINTR and passes later ones on. The flag is static, so it is spent
// once for the whole process.
int interrupted_once(const char* path, int flags, mode_t mode) {
  static bool interrupted = false;
  if (!std::exchange(interrupted, true)) {
    errno = EINTR;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST_F(OpenPathFixture, FailuresAreTheErrorsOfTheOpen) {
  const std::string existing = directory.file("there", "x");
  struct Case {
    const char* name;
    std::string path;
    OpenFor mode;
    std::string error;
  };
  // The NUL byte is added as a one-character string because a literal would end there. Cut at that
  // byte, the path would name the existing file and the open would succeed, so the row shows that
  // the whole path is checked.
  const Case cases[] = {
      {"missing, for reading", directory.path_of("absent"), OpenFor::read,
       testing::c_library_error_text(ENOENT)},
      {"missing, for writing", directory.path_of("absent"), OpenFor::write,
       testing::c_library_error_text(ENOENT)},
      {"a new file that exists", existing, OpenFor::create_new,
       testing::c_library_error_text(EEXIST)},
      {"a directory, for writing", "/", OpenFor::write, testing::c_library_error_text(EISDIR)},
      {"a path with a NUL byte", existing + std::string(1, '\0') + "x", OpenFor::read,
       "the path holds a NUL byte"},
  };
  for (const Case& c : cases) {
    // Taken just before the open: an open that leaked its descriptor would leave this very number
    // in use.
    const int number = next_number();
    Opened opened = at_once(OpenPath(streams, c.path, c.mode));
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error().text(), c.error) << c.name;
    EXPECT_FALSE(is_open(number)) << c.name << ": nothing is left open";
  }
  {
    // The block destroys this replacement before another is made for the same call.
    ScopedSystemCall<int (*)(const char*, int, mode_t)> out_of_descriptors(
        &SystemCalls::open_path, testing::fail_with_emfile<const char*, int, mode_t>);
    Opened opened = at_once(OpenPath(streams, existing, OpenFor::read));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), testing::c_library_error_text(EMFILE));
  }
  ScopedSystemCall<int (*)(const char*, int, mode_t)> interrupted(&SystemCalls::open_path,
                                                                  interrupted_once);
  Opened opened = at_once(OpenPath(streams, existing, OpenFor::read));
  ASSERT_TRUE(opened.ok()) << "an interrupted open is made again";
  EXPECT_EQ(read_through_streams(opened.value().descriptor()), "x");
}

// A FIFO opened for reading completes once a writer has written, and is read to the end of
// what its writers send; before any writer, nothing wakes the operation.
TEST_F(OpenPathFixture, AFifoForReadingWaitsForAWriterThatWrites) {
  const std::string path = directory.fifo("fifo");
  OpenPath open(streams, path, OpenFor::read);
  // Polling again without a writer must keep the operation pending, not just the first time.
  for (int turns = 0; turns < 3; ++turns) {
    EXPECT_FALSE(open.poll(loop.cx())) << "no writer yet, turn " << turns;
    loop.turn();
  }
  EXPECT_EQ(loop.manual.woken, 0) << "without a writer, nothing is ready";
  // A non-blocking open for writing succeeds only if the FIFO already has a reader, so this also
  // shows that the waiting operation holds the read end.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  loop.turn();
  EXPECT_FALSE(open.poll(loop.cx())) << "a writer that has written nothing yet";
  ASSERT_EQ(::write(writer, "late\n", 5), 5);
  loop.turn();
  Poll<Opened> opened = open.poll(loop.cx());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->ok()) << opened->error().text();
  const Descriptor descriptor = opened->value().descriptor();
  char chunk[16];
  ReadBytes first(streams, descriptor, chunk);
  Poll<Result<std::size_t, IoError>> got = first.poll(loop.cx());
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(std::string(chunk, got->value()), "late\n");
  ReadBytes second(streams, descriptor, chunk);
  // An empty FIFO reads as "try again" while a writer has it open and as the end once none does;
  // the same pending read sees both.
  EXPECT_FALSE(second.poll(loop.cx())) << "the writer is still there: wait for more";
  ::close(writer);
  loop.turn();
  got = second.poll(loop.cx());
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value(), 0U) << "the writer has gone: the end";
}

TEST_F(OpenPathFixture, AFifoWhoseWriterCameAndWentIsAtItsEnd) {
  const std::string path = directory.fifo("fifo");
  OpenPath open(streams, path, OpenFor::read);
  // This poll opens the read end; without it the writer's non-blocking open below would fail with
  // ENXIO.
  EXPECT_FALSE(open.poll(loop.cx()));
  ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  loop.turn();
  // The writer sent nothing, yet its leaving is enough to complete the open, and the first read
  // then finds the end.
  Poll<Opened> opened = open.poll(loop.cx());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->ok());
  EXPECT_EQ(read_through_streams(opened->value().descriptor()), "");
}

// Cut short (a signal won the race), the operation closes what it opened.
TEST_F(OpenPathFixture, AnOpenDestroyedWhileItWaitsClosesItsDescriptor) {
  const std::string path = directory.fifo("fifo");
  // Read before the first poll, which is what opens the FIFO and takes this number.
  const int number = next_number();
  {
    OpenPath open(streams, path, OpenFor::read);
    EXPECT_FALSE(open.poll(loop.cx()));
    EXPECT_TRUE(is_open(number));
  }
  EXPECT_FALSE(is_open(number));
}

// The replacement is a plain function pointer and can carry no state, so the count is global.
int g_opens = 0;
int counted_open(const char* path, int flags, mode_t mode) {
  ++g_opens;
  return ::open(path, flags, mode);
}

// A FIFO opened for writing has no readiness to wait for: the open is made again on a timer
// whose wait doubles from 1 ms to 100 ms, and the first try after a reader came succeeds.
TEST_F(OpenPathFixture, AFifoForWritingTriesAgainOnATimerUntilAReaderComes) {
  const std::string path = directory.fifo("fifo");
  ScopedSystemCall<int (*)(const char*, int, mode_t)> counting(&SystemCalls::open_path,
                                                               counted_open);
  g_opens = 0;
  OpenPath open(streams, path, OpenFor::write);
  // Doubling 64 would give 128, so the limit of 100 applies from the eighth wait on.
  const std::vector<int> expected = {1, 2, 4, 8, 16, 32, 64, 100, 100};
  std::vector<int> waits;
  for (std::size_t attempt = 0; attempt < expected.size(); ++attempt) {
    ASSERT_FALSE(open.poll(loop.cx())) << "no reader, attempt " << attempt;
    // Asked right after the poll that set the timer, before the turn lets it run out.
    waits.push_back(loop.timers.timeout_milliseconds(Timers::Clock::now()));
    loop.turn();
  }
  // Nine polls make nine opens, one for each try.
  EXPECT_EQ(g_opens, static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Rounded up to whole milliseconds from the moment it was asked, so at most one less.
    EXPECT_LE(waits[i], expected[i]) << "wait " << i;
    EXPECT_GE(waits[i], expected[i] - 1) << "wait " << i;
  }
  // Non-blocking, so that it opens at once though no writer is there yet.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Poll<Opened> opened;
  while (!(opened = open.poll(loop.cx()))) loop.turn();
  ASSERT_TRUE(opened->ok()) << opened->error().text();
  EXPECT_TRUE(write_through_streams(opened->value().descriptor(), "to the reader").ok());
  // Zeroed and longer than the 13 bytes expected, so the text is terminated for the comparison
  // below.
  char got[32] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 13);
  EXPECT_STREQ(got, "to the reader");
  ::close(reader);
}

// ENXIO says "no reader" only of a FIFO; from a socket's path it is the error.
TEST_F(OpenPathFixture, NoSuchDeviceFromAnythingButAFifoIsTheError) {
  const std::string path = directory.path_of("socket");
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating NUL copied below.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the socket's path; opening that path fails with ENXIO even though nobody
  // listens.
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // If the error were taken for a FIFO without a reader, the operation would wait and `at_once`
  // would throw.
  Opened opened = at_once(OpenPath(streams, path, OpenFor::write));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text(), testing::c_library_error_text(ENXIO));
  ::close(listening);
}

}  // namespace
}  // namespace tarvel
