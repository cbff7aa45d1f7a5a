#include "command/command_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_loop/fairness.h"
#include "event_loop/reactor.h"
#include "io/internal_fault.h"
#include "platform/portable_calls.h"
#include "streams/splice_path.h"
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
  SpliceRefusals refusals;
  int ends[2] = {-1, -1};

  CommandIoFixture() {
    manual.cx.reactor = &reactor;
    if (platform::make_pipe(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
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
  TransferBytes transfer(streams, refusals, Descriptor{ends[0]}, Descriptor{ends[1]}, {}, nullptr);
  EXPECT_THROW((void)transfer.poll(manual.cx), InternalFault);
}

// The obvious loop of a command that reads one input after another: open, read to the end,
// close, open the next. The system hands the closed number out again, and the second input
// must be read as what it is, not through the first one's stream.
TEST_F(CommandIoFixture, ANumberHandedOutAgainMeetsNoStreamOfTheDescriptorClosedBefore) {
  ChildRegistry children;
  CommandIo io(standard_output(), standard_error(), children);
  auto read_all = [&](Descriptor descriptor) {
    std::string got;
    char bytes[64];
    for (;;) {
      ReadBytes read = io.read(descriptor, bytes);
      Poll<Result<std::size_t, IoError>> step = read.poll(manual.cx);
      if (!step || !step->ok()) throw std::runtime_error("read failed");
      if (step->value() == 0) return got;
      got.append(bytes, step->value());
    }
  };
  // A pipe as a shell hands it over: its stream reads through a description of its own.
  int first[2];
  ASSERT_EQ(platform::make_pipe(first, O_CLOEXEC), 0);
  ASSERT_EQ(::write(first[1], "from a pipe\n", 12), 12);
  ::close(first[1]);
  const int number = first[0];
  EXPECT_EQ(read_all(Descriptor{number}), "from a pipe\n");
  io.close(Descriptor{number});

  char path[] = "/tmp/tarvel-owned-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  ASSERT_EQ(::write(file, "from a file\n", 12), 12);
  ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
  if (file != number) {
    ASSERT_EQ(::dup2(file, number), number);
    ::close(file);
  }
  EXPECT_EQ(read_all(Descriptor{number}), "from a file\n") << "the same number, another file";
  io.close(Descriptor{number});
  EXPECT_EQ(::fcntl(number, F_GETFD), -1) << "closed";
}

// A description the program made non-blocking itself is its own: a full pipe behind it is
// waited for, where a shared one set non-blocking by another holder fails with EAGAIN.
TEST_F(CommandIoFixture, AnAdoptedNonBlockingDescriptionWaitsForRoom) {
  int own[2];
  ASSERT_EQ(platform::make_pipe(own, O_CLOEXEC | O_NONBLOCK), 0);
  OwnedDescriptor reader(own[0], nullptr);
  OwnedDescriptor writer = streams.adopt(own[1]);
  const std::string lot(std::size_t{1} << 20, 'x');
  WriteBytes write(streams, writer.descriptor(), lot, nullptr);
  EXPECT_FALSE(write.poll(manual.cx)) << "the pipe fills, and the write waits for room";
  char sink[65536];
  std::size_t drained_bytes = 0;
  Poll<IoStatus> written;
  while (!(written = write.poll(manual.cx))) {
    const ssize_t count = ::read(reader.descriptor().number, sink, sizeof sink);
    if (count > 0) drained_bytes += static_cast<std::size_t>(count);
    reactor.turn(0);
  }
  EXPECT_TRUE(written->ok());
  while (true) {
    const ssize_t count = ::read(reader.descriptor().number, sink, sizeof sink);
    if (count <= 0) break;
    drained_bytes += static_cast<std::size_t>(count);
  }
  EXPECT_EQ(drained_bytes, lot.size());
}

// Each end of a transfer, made afresh for every case: a pipe (blocking, as a shell hands it
// over) or a temporary regular file.
class End {
 public:
  enum class Kind : std::uint8_t { Pipe, File, AppendingFile };

  explicit End(Kind kind) : kind_(kind) {
    if (kind == Kind::Pipe) {
      if (platform::make_pipe(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
      return;
    }
    char name[] = "/tmp/tarvel-transfer-test-XXXXXX";
    file_ = ::mkstemp(name);
    if (file_ < 0) throw std::runtime_error("mkstemp");
    if (kind == Kind::AppendingFile) {
      appending_ = ::open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
      if (appending_ < 0) throw std::runtime_error("open");
    }
    ::unlink(name);
  }
  End(const End&) = delete;
  End& operator=(const End&) = delete;
  ~End() {
    for (const int descriptor : {pipe_[0], pipe_[1], file_, appending_}) {
      if (descriptor >= 0) ::close(descriptor);
    }
  }

  [[nodiscard]] Descriptor read_side() const { return Descriptor{is_pipe() ? pipe_[0] : file_}; }
  [[nodiscard]] Descriptor write_side() const {
    if (kind_ == Kind::AppendingFile) return Descriptor{appending_};
    return Descriptor{is_pipe() ? pipe_[1] : file_};
  }
  // Fills it from outside, then (for a file) rewinds it, so a read starts at the start.
  void fill(const std::string& bytes) {
    const int descriptor = is_pipe() ? pipe_[1] : file_;
    if (::write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write");
    }
    if (!is_pipe()) (void)::lseek(file_, 0, SEEK_SET);
  }
  void end_input() {
    if (is_pipe()) {
      ::close(pipe_[1]);
      pipe_[1] = -1;
    }
  }
  // Everything it holds now, without waiting: a pipe is drained of what is queued.
  [[nodiscard]] std::string contents() const {
    std::string all;
    char bytes[4096];
    off_t at = 0;
    for (;;) {
      ssize_t count = 0;
      if (is_pipe()) {
        int queued = 0;
        if (::ioctl(pipe_[0], FIONREAD, &queued) != 0 || queued == 0) return all;
        count = ::read(pipe_[0], bytes, std::min(sizeof bytes, static_cast<std::size_t>(queued)));
      } else {
        count = ::pread(file_, bytes, sizeof bytes, at);
      }
      if (count <= 0) return all;
      all.append(bytes, static_cast<std::size_t>(count));
      at += count;
    }
  }
  [[nodiscard]] bool is_pipe() const { return kind_ == Kind::Pipe; }

 private:
  Kind kind_;
  int pipe_[2] = {-1, -1};
  int file_ = -1;
  int appending_ = -1;
};

// A transfer step by step to the end of the input: the bytes arrive whole, and they pass
// through the buffer only where the kernel cannot move them itself.
TEST_F(CommandIoFixture, ATransferMovesEveryByteBetweenEachPairOfKinds) {
  using Kind = End::Kind;
  struct Case {
    const char* name;
    Kind from;
    Kind to;
    bool kernel_moves;  // where the build has splice(2)
  };
  const Case cases[] = {
      {"pipe to pipe", Kind::Pipe, Kind::Pipe, true},
      {"file to pipe", Kind::File, Kind::Pipe, true},
      {"pipe to file", Kind::Pipe, Kind::File, true},
      {"file to file, which splice(2) refuses", Kind::File, Kind::File, false},
      {"pipe to a file opened to append, which the kernel refuses", Kind::Pipe, Kind::AppendingFile,
       false},
  };
  // Less than a pipe holds, so the input is filled before the transfer starts.
  std::string bytes(40000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  for (const Case& c : cases) {
    End from(c.from);
    End to(c.to);
    from.fill(bytes);
    from.end_input();
    StreamTable table;
    SpliceRefusals table_refusals;
    std::vector<char> buffer(4096, 'B');
    std::size_t moved = 0;
    for (int step = 0;; ++step) {
      ASSERT_LT(step, 100) << c.name;
      TransferBytes transfer(table, table_refusals, from.read_side(), to.write_side(), buffer,
                             nullptr);
      Poll<Result<std::size_t, IoError>> got = transfer.poll(manual.cx);
      ASSERT_TRUE(got) << c.name << ": nothing to wait for";
      ASSERT_TRUE(got->ok()) << c.name << ": " << got->error().text();
      ASSERT_LE(got->value(), buffer.size()) << c.name << ": a step moves one buffer at most";
      if (got->value() == 0) break;
      moved += got->value();
    }
    EXPECT_EQ(moved, bytes.size()) << c.name;
    EXPECT_TRUE(to.contents() == bytes) << c.name;
    const bool spliced = c.kernel_moves && SplicePath::built();
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()) == std::string(buffer.size(), 'B'), spliced)
        << c.name << ": the buffer is used exactly when the kernel cannot move the bytes";
  }
}

// A step that finds its input empty or its output full waits in the loop for that side, and
// goes on once the reactor has seen it become ready.
TEST_F(CommandIoFixture, ATransferWaitsForTheSideThatIsNotReady) {
  using Kind = End::Kind;
  struct Case {
    const char* name;
    Kind from;
    bool output_full;  // else the input is empty
  };
  const Case cases[] = {
      {"an empty input pipe, into a pipe", Kind::Pipe, false},
      {"a full output pipe, from a pipe", Kind::Pipe, true},
      {"a full output pipe, from a file", Kind::File, true},
  };
  for (const Case& c : cases) {
    End from(c.from);
    End to(Kind::Pipe);
    if (!platform::resize_pipe(to.write_side().number, 4096))
      GTEST_SKIP() << "pipes cannot be resized here";
    const std::string page(4096, 'p');
    if (c.output_full) {
      from.fill("data");
      to.fill(page);
    }
    StreamTable table;
    SpliceRefusals table_refusals;
    std::vector<char> buffer(4096);
    TransferBytes transfer(table, table_refusals, from.read_side(), to.write_side(), buffer,
                           nullptr);
    manual.woken = 0;
    EXPECT_FALSE(transfer.poll(manual.cx)) << c.name << ": pending, and the call did not block";
    reactor.turn(0);
    EXPECT_EQ(manual.woken, 0) << c.name << ": nothing changed yet";
    if (c.output_full) {
      EXPECT_EQ(to.contents(), page) << c.name;
    } else {
      from.fill("data");
    }
    reactor.turn(0);
    EXPECT_EQ(manual.woken, 1) << c.name;
    Poll<Result<std::size_t, IoError>> got = transfer.poll(manual.cx);
    ASSERT_TRUE(got) << c.name;
    ASSERT_TRUE(got->ok()) << c.name << ": " << got->error().text();
    EXPECT_EQ(got->value(), 4u) << c.name;
    EXPECT_EQ(to.contents(), "data") << c.name;
  }
}

// The parent made the output's shared description non-blocking: a full pipe is the error
// it chose, as for writes, and nothing is taken from the input.
TEST_F(CommandIoFixture, ATransferIntoAFullPipeSetNonBlockingFailsWithEagain) {
  End from(End::Kind::File);
  from.fill("data");
  End to(End::Kind::Pipe);
  if (!platform::resize_pipe(to.write_side().number, 4096))
    GTEST_SKIP() << "pipes cannot be resized here";
  to.fill(std::string(4096, 'p'));
  const int flags = ::fcntl(to.write_side().number, F_GETFL);
  ASSERT_EQ(::fcntl(to.write_side().number, F_SETFL, flags | O_NONBLOCK), 0);
  std::vector<char> buffer(4096);
  TransferBytes transfer(streams, refusals, from.read_side(), to.write_side(), buffer, nullptr);
  Poll<Result<std::size_t, IoError>> got = transfer.poll(manual.cx);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->ok());
  EXPECT_EQ(got->error().os_error(), EAGAIN);
  // A splice takes nothing from the input; through the buffer, as with a read and a write,
  // the read has taken what the write could not place.
  EXPECT_EQ(::lseek(from.read_side().number, 0, SEEK_CUR), SplicePath::built() ? 0 : 4);
}

// Every completed call counts against the budget as a read's or a write's does (a splice
// is one, a step through the buffer a read and a write); once it is spent the next step
// yields once, then goes on.
TEST_F(CommandIoFixture, ATransferThatNeverWaitsYieldsOnceTheBudgetIsSpent) {
  Fairness fairness;
  manual.cx.fairness = &fairness;
  End from(End::Kind::File);
  from.fill(std::string(std::size_t{64} * (Fairness::k_ready_operations + 1), 'x'));
  End to(End::Kind::Pipe);
  std::vector<char> buffer(64);
  auto step = [&]() -> std::string {
    // Drained each time: each spliced piece of a file takes a slot of the pipe's own.
    (void)to.contents();
    TransferBytes transfer(streams, refusals, from.read_side(), to.write_side(), buffer, nullptr);
    Poll<Result<std::size_t, IoError>> got = transfer.poll(manual.cx);
    if (!got) return "pending";
    return got->ok() ? std::to_string(got->value()) : got->error().text();
  };
  const std::uint32_t calls_per_step = SplicePath::built() ? 1 : 2;
  for (std::uint32_t i = 0; i < Fairness::k_ready_operations / calls_per_step; ++i) {
    ASSERT_EQ(step(), "64") << "step " << i;
  }
  EXPECT_EQ(manual.woken, 0);
  EXPECT_EQ(step(), "pending");
  EXPECT_EQ(manual.woken, 1) << "it woke itself, so the loop polls it again after a turn";
  fairness.renew();
  EXPECT_EQ(step(), "64");
}

// On standard output the buffered bytes of `out()` go first; after the step the buffer knows
// whether the stream ends mid-line: from the last byte of a file, and, for bytes the kernel
// moved out of a pipe unseen, as mid-line, so a verdict never lands on the data.
TEST_F(CommandIoFixture, ATransferSendsTheBufferedBytesFirstAndKnowsWhereTheLineStands) {
  using Kind = End::Kind;
  struct Case {
    const char* name;
    Kind from;
    std::string input;
    bool at_line_start;
  };
  const Case cases[] = {
      {"a file ending a line", Kind::File, "tail\n", true},
      {"a file ending mid-line", Kind::File, "tail", false},
      {"a pipe ending mid-line", Kind::Pipe, "tail", false},
      // Spliced, its last byte is never seen; read through the buffer, it is.
      {"a pipe ending a line", Kind::Pipe, "tail\n", !SplicePath::built()},
  };
  for (const Case& c : cases) {
    End from(c.from);
    from.fill(c.input);
    End to(Kind::Pipe);
    ScriptedSink sink;
    StandardOutput out(sink);
    ASSERT_TRUE(out.write({"head\n", "and "}).ok());
    ASSERT_EQ(out.buffered(), "and ");
    StreamTable table;
    SpliceRefusals table_refusals;
    std::vector<char> buffer(4096);
    TransferBytes transfer(table, table_refusals, from.read_side(), to.write_side(), buffer, &out);
    Poll<Result<std::size_t, IoError>> got = transfer.poll(manual.cx);
    ASSERT_TRUE(got) << c.name;
    ASSERT_TRUE(got->ok()) << c.name;
    EXPECT_EQ(got->value(), c.input.size()) << c.name;
    EXPECT_EQ(to.contents(), "and " + c.input) << c.name;
    EXPECT_EQ(out.buffered(), "") << c.name;
    EXPECT_EQ(out.at_line_start(), c.at_line_start) << c.name;
  }
}

// The command closes a file it spliced from before the verdict is written, and the system
// hands its number to another file: where the line stands still comes from the spliced
// file's last byte, never from the file that took the number.
TEST_F(CommandIoFixture, ASplicedFilesLastByteIsReadBackAfterTheCommandClosedIt) {
  if (!SplicePath::built()) GTEST_SKIP() << "without splice(2) every byte is seen on its way";
  struct Case {
    const char* name;
    std::string spliced;
    std::string later;
    bool at_line_start;
  };
  const Case cases[] = {
      {"it ended a line, the next file does not", "tail\n", "other", true},
      {"it ended mid-line, the next file ends a line", "tail", "other\n", false},
  };
  for (const Case& c : cases) {
    ScriptedSink sink;
    StandardOutput out(sink);
    StreamTable table;
    SpliceRefusals table_refusals;
    End file(End::Kind::File);
    file.fill(c.spliced);
    const int number = file.read_side().number;
    std::vector<char> buffer(4096);
    // Into the pipe as standard output's bytes, which is what the read-back is for.
    TransferBytes transfer(table, table_refusals, file.read_side(), Descriptor{ends[1]}, buffer,
                           &out);
    Poll<Result<std::size_t, IoError>> moved = transfer.poll(manual.cx);
    ASSERT_TRUE(moved && moved->ok()) << c.name;
    ASSERT_EQ(moved->value(), c.spliced.size()) << c.name;
    EXPECT_EQ(drained(), c.spliced) << c.name;

    // What the owner of the number does: end its streams, close it; then another file.
    End later(End::Kind::File);
    later.fill(c.later);
    OwnedDescriptor(number, &table).close();
    ASSERT_EQ(::dup2(later.read_side().number, number), number) << c.name;
    EXPECT_EQ(out.at_line_start(), c.at_line_start) << c.name;
  }
}

}  // namespace
}  // namespace tarvel
