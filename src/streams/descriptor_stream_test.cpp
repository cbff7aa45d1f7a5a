/*
 * Polls descriptor streams one call at a time against real pipes, sockets, devices and
 * pseudo-terminals, and compares each outcome as text. The fixture's reactor and manual context
 * stand in for the running loop. A test polls, gets "pending", makes the other end act, gives the
 * reactor a turn and polls again; that order matters, because readiness reaches a waiting stream
 * through the reactor's turn. The descriptors start out blocking, so a stream that made an
 * unguarded call would hang the test instead of failing an expectation. Tests of the fallback
 * paths replace the system call table's open for their scope, and the last test adds a reader
 * thread, since its writes may wait in the kernel.
 */
#include "streams/descriptor_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "event_loop/fairness.h"
#include "event_loop/reactor.h"
#include "event_loop/system_calls.h"
#include "platform/portable_calls.h"
#include "signal/termination_signals.h"
#include "streams/stream_table.h"
#include "support/descriptor.h"
#include "support/event_loop_fakes.h"
#include "support/loop.h"
#include "support/system_call_fakes.h"

namespace tarvel {
namespace {

using Method = DescriptorStream::Method;
using testing::ManualContext;
using testing::ScriptedRandom;

using testing::blocking_pipe;
using testing::Fd;
using testing::PipeEnds;

// F_GETFL reads the flags of the open file description, not of the number, so a change made
// through any descriptor that shares the description shows here.
int flags_of(const Fd& descriptor) { return ::fcntl(descriptor.get(), F_GETFL); }

struct SocketEnds {
  Fd first;
  Fd second;
};

// Both ends are left blocking: a "pending" on them can then come only from the way the stream
// makes its calls.
SocketEnds socket_pair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("socketpair");
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

// Streams are locals of the test bodies, so they end before the reactor they were opened with,
// which is a member here.
struct StreamFixture : ::testing::Test {
  Reactor reactor = testing::make_reactor();
  ScriptedRandom random;
  ManualContext manual{random};
  // The constructor does not attach it; the test of the budget points the context at it.
  Fairness fairness;

  StreamFixture() { manual.cx.reactor = &reactor; }

  // Throws because the ASSERT macros return void and cannot be used in a function that returns a
  // value; the exception ends the test as a failure. The descriptor is opened as one not adopted,
  // so its description counts as shared with other processes.
  DescriptorStream open(int descriptor, Direction direction) {
    Result<DescriptorStream, IoError> opened =
        DescriptorStream::open(manual.cx, Descriptor{descriptor}, direction);
    if (!opened.ok()) throw std::runtime_error("open: " + opened.error().text());
    return std::move(opened).value();
  }
  // The outcome of one poll: "pending", the count, or the error's text.
  std::string read(DescriptorStream& stream, std::size_t size = 64) {
    // Refilled before each read, so that bytes left by an earlier one cannot pass for new ones.
    // The string keeps the full size whatever the read's count was, so tests cut it to the count
    // with substr.
    buffer.assign(size, '\0');
    return shown(stream.poll_read(manual.cx, {buffer.data(), buffer.size()}));
  }
  std::string write(DescriptorStream& stream, std::string_view bytes) {
    return shown(stream.poll_write(manual.cx, bytes));
  }
  // An empty poll is a wait, which keeps it apart from a count of 0, the end of the input, shown
  // as "0".
  static std::string shown(const Poll<Result<std::size_t, IoError>>& polled) {
    if (!polled) return "pending";
    return polled->ok() ? std::to_string(polled->value()) : polled->error().text();
  }

  std::string buffer;
};

struct Terminal {
  Fd master;
  Fd terminal;
};

Terminal terminal_pair() {
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The order is required: the terminal side cannot be opened until grantpt and unlockpt have been
  // called on the master.
  if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    throw std::runtime_error("posix_openpt");
  }
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process, where
  // its hang-up would send signals.
  Fd terminal(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  return {std::move(master), std::move(terminal)};
}

TEST_F(StreamFixture, EachKindOfDescriptorGetsItsWayOfNotBlocking) {
  PipeEnds pipe = blocking_pipe();
  SocketEnds sockets = socket_pair();
  Fd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  Fd urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  Fd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An array and not a literal, since mkstemp writes the final name into it. The name is removed
  // at once; the file lives on through its descriptor until that closes.
  char name[] = "/tmp/tarvel-stream-test-XXXXXX";
  Fd file(::mkstemp(name));
  ::unlink(name);
  Terminal pty = terminal_pair();
  // procfs: a file with readiness of its own (it tells of a change in the mounts), and one
  // without, which never waits.
  Fd mounts(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
  Fd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  // Holds references, because each Fd owns its descriptor; they are locals declared before the
  // table and outlive it.
  struct Case {
    const char* name;
    const Fd& descriptor;
    Direction direction;
    Method method;
  };
  // The mounts file appears twice on purpose: it is opened read-only, so the same descriptor is
  // read through readiness in one direction and refused in the other.
  const Case cases[] = {
      {"a pipe's read end", pipe.read, Direction::In, Method::OwnDescription},
      {"a pipe's write end", pipe.write, Direction::Out, Method::OwnDescription},
      {"a socket", sockets.first, Direction::In, Method::Socket},
      // Both pollers: by their device numbers (epoll would refuse the null and zero devices,
      // but not /dev/urandom).
      {"the zero device", zero, Direction::In, Method::Plain},
      {"the null device", null, Direction::Out, Method::Plain},
      {"the random device that never waits", urandom, Direction::In, Method::Plain},
      {"a directory", directory, Direction::In, Method::Plain},
      {"a regular file", file, Direction::Out, Method::Plain},
      {"a terminal", pty.terminal, Direction::In, Method::OwnDescription},
      // Opening the multiplexer again would make a new terminal pair.
      {"a pseudo-terminal's master side", pty.master, Direction::In, Method::CheckedReadiness},
      {"a procfs file with readiness", mounts, Direction::In, Method::OwnDescription},
      {"a procfs file without", status, Direction::In, Method::Plain},
      {"a procfs file written", mounts, Direction::Out, Method::Refused},
  };
  for (const Case& c : cases) {
    // Reported and passed over, so that one object missing on this system does not hide the
    // results of the others.
    if (c.descriptor.get() < 0) {
      ADD_FAILURE() << c.name << ": not opened";
      continue;
    }
    // Compared twice below: a stream that set O_NONBLOCK and put it back at its end would pass the
    // check after it but not the one while it is open.
    const int flags = flags_of(c.descriptor);
    {
      DescriptorStream stream = open(c.descriptor.get(), c.direction);
      EXPECT_EQ(stream.method(), c.method) << c.name;
      EXPECT_EQ(flags_of(c.descriptor), flags) << c.name << ": while the stream is open";
    }
    EXPECT_EQ(flags_of(c.descriptor), flags) << c.name << ": after it";
  }
}

// Without /proc a terminal is reopened through its name, and the reopen is checked to be
// the same terminal; the master side still has no path that reaches it.
TEST_F(StreamFixture, WithoutProcATerminalIsReopenedThroughItsName) {
  if (!platform::reopens_terminals_by_name()) {
    GTEST_SKIP() << "this build reopens through /proc alone (the portable build tests this)";
  }
  // Only calls made through the table are replaced; terminal_pair calls ::open directly and still
  // gets its terminal.
  const ScopedSystemCall no_proc(&SystemCalls::open_file, &testing::open_without_proc);
  Terminal pty = terminal_pair();
  PipeEnds pipe = blocking_pipe();
  DescriptorStream terminal = open(pty.terminal.get(), Direction::Out);
  EXPECT_EQ(terminal.method(), Method::OwnDescription);
  EXPECT_EQ(open(pty.master.get(), Direction::Out).method(), Method::CheckedReadiness);
  EXPECT_EQ(open(pipe.write.get(), Direction::Out).method(), Method::CheckedReadiness)
      << "a pipe has no name to reopen it by";
  EXPECT_EQ(write(terminal, "through its name\n"), "17");
  char got[64] = {};
  reactor.turn(0);
  // 17 bytes were accepted, 16 letters and spaces and a line feed; the terminal's default output
  // mode sends the line feed as carriage return and line feed, so 16 + 2 = 18 arrive.
  EXPECT_EQ(::read(pty.master.get(), got, sizeof got), 18) << "the line feed sent as two bytes";
  EXPECT_EQ(std::string(got, 16), "through its name");
}

TEST_F(StreamFixture, AReadWaitsForInputAndSeesItsEnd) {
  PipeEnds pipe = blocking_pipe();
  DescriptorStream stream = open(pipe.read.get(), Direction::In);
  EXPECT_EQ(read(stream), "pending") << "an empty pipe, and the read did not block";
  ASSERT_EQ(::write(pipe.write.get(), "abc", 3), 3);
  // The stream is still in the wait its pending read began; this turn ends the wait and wakes the
  // context, which the count of wakes shows.
  reactor.turn(0);
  EXPECT_EQ(manual.woken, 1);
  EXPECT_EQ(read(stream), "3");
  EXPECT_EQ(buffer.substr(0, 3), "abc");
  EXPECT_EQ(read(stream), "pending");
  // Closes the only write end, which turns an empty pipe from "wait" into "end". The stream's own
  // reopen is of the read side, so it does not keep the pipe alive for writing.
  pipe.write = Fd();
  reactor.turn(0);
  EXPECT_EQ(read(stream), "0") << "the end of the input";
}

TEST_F(StreamFixture, AReadOfADirectoryFailsWithItsError) {
  Fd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DescriptorStream stream = open(directory.get(), Direction::In);
  // No turn is needed first: a directory counts as always ready, so the first poll makes the call
  // and returns its error.
  EXPECT_EQ(read(stream), IoError::from_os_error(EISDIR).text());
}

TEST_F(StreamFixture, AWriteTakesWhatFitsThenWaitsForRoom) {
  PipeEnds pipe = blocking_pipe();
  if (!platform::resize_pipe(pipe.write.get(), 4096))
    GTEST_SKIP() << "pipes cannot be resized here";
  DescriptorStream stream = open(pipe.write.get(), Direction::Out);
  // Four times the pipe's 4096 bytes, and more than PIPE_BUF: a non-blocking pipe takes a write of
  // up to PIPE_BUF whole or not at all, and only a longer one may be accepted in part.
  const std::string large(16384, 'x');
  EXPECT_EQ(write(stream, large), "4096") << "a short count, not a blocked call";
  EXPECT_EQ(write(stream, large), "pending");
  char sink[8192];
  // The sink has twice the pipe's capacity, so a count of exactly 4096 also shows that the pending
  // write put nothing in.
  ASSERT_EQ(::read(pipe.read.get(), sink, sizeof sink), 4096);
  reactor.turn(0);
  EXPECT_EQ(manual.woken, 1);
  EXPECT_EQ(write(stream, large), "4096");
}

// The parent made the shared description non-blocking: it asked not to be waited on, so a
// full pipe is the error it chose, as for the frame's own texts.
TEST_F(StreamFixture, AWriteToAFullPipeSetNonBlockingFailsWithEagain) {
  PipeEnds pipe = blocking_pipe();
  if (!platform::resize_pipe(pipe.write.get(), 4096))
    GTEST_SKIP() << "pipes cannot be resized here";
  ASSERT_EQ(::fcntl(pipe.write.get(), F_SETFL, flags_of(pipe.write) | O_NONBLOCK), 0);
  DescriptorStream stream = open(pipe.write.get(), Direction::Out);
  const std::string page(4096, 'x');
  EXPECT_EQ(write(stream, page), "4096");
  // The same second write is pending in the test above, where the flag is clear; only the
  // O_NONBLOCK on the shared description turns the wait into an error.
  EXPECT_EQ(write(stream, page), IoError::from_os_error(EAGAIN).text());
}

TEST_F(StreamFixture, SocketsUseCallsThatDoNotWaitForThatCallAlone) {
  SocketEnds sockets = socket_pair();
  const int flags = flags_of(sockets.first);
  DescriptorStream stream = open(sockets.first.get(), Direction::In);
  // The socket itself is blocking, so this read returns only because the call carries its own
  // request not to wait.
  EXPECT_EQ(read(stream), "pending");
  ASSERT_EQ(::write(sockets.second.get(), "hi", 2), 2);
  reactor.turn(0);
  EXPECT_EQ(read(stream), "2");
  EXPECT_EQ(flags_of(sockets.first), flags);
}

// A socket whose data come in messages: a read takes one whole, an empty one is passed over
// and not taken for the end, and one longer than the buffer fails the read.
TEST_F(StreamFixture, ASocketOfMessagesKeepsThemWhole) {
  for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
    const char* name = type == SOCK_DGRAM ? "SOCK_DGRAM" : "SOCK_SEQPACKET";
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0) << name;
    Fd ours(ends[0]);
    Fd theirs(ends[1]);
    DescriptorStream stream = open(theirs.get(), Direction::In);
    EXPECT_EQ(stream.method(), Method::MessageSocket) << name;
    // All five are queued before the first read, so one read has to pass both empty messages to
    // reach "defg". The last has 17 bytes against a buffer of 8.
    for (const char* message : {"abc", "", "", "defg", "longer than eight"}) {
      // At least 0, since send returns 0 when it has sent an empty message.
      ASSERT_GE(::send(ours.get(), message, std::strlen(message), 0), 0) << name;
    }
    EXPECT_EQ(read(stream, 8), "3") << name;
    EXPECT_EQ(read(stream, 8), "4") << name << ": the empty messages passed over";
    EXPECT_EQ(buffer.substr(0, 4), "defg") << name;
    EXPECT_EQ(read(stream, 8), "a message was longer than the read's buffer") << name;
    // The failed read took the long message off the queue; had it stayed, this read would fail the
    // same way.
    EXPECT_EQ(read(stream, 8), "pending") << name << ": nothing queued, and the peer is there";
    ASSERT_EQ(::send(ours.get(), "", 0, 0), 0) << name;
    reactor.turn(0);
    EXPECT_EQ(read(stream, 8), "pending") << name << ": an empty message alone";
    ours = Fd();
    reactor.turn(0);
    // A sequenced-packet socket ends when its peer goes; a datagram socket never does.
    EXPECT_EQ(read(stream, 8), type == SOCK_DGRAM ? "pending" : "0") << name;
  }
}

// Where the descriptor cannot be reopened, each call is made only once readiness says it
// cannot wait, and a write takes at most what a pipe with room takes whole.
TEST_F(StreamFixture, WithoutAReopenCallsAreMadeOnlyWhenTheyCannotWait) {
  // Every open made through the table now fails, so no stream can get a description of its own;
  // the pipe below is made by another call.
  const ScopedSystemCall refuse(&SystemCalls::open_file,
                                &testing::fail_with_emfile<const char*, int>);
  PipeEnds pipe = blocking_pipe();
  DescriptorStream input = open(pipe.read.get(), Direction::In);
  DescriptorStream output = open(pipe.write.get(), Direction::Out);
  EXPECT_EQ(input.method(), Method::CheckedReadiness);
  EXPECT_EQ(output.method(), Method::CheckedReadiness);
  EXPECT_EQ(read(input), "pending") << "an empty pipe, and the read did not block";
  const std::string large(std::size_t{3} * PIPE_BUF, 'x');
  // Three times PIPE_BUF is offered and one is accepted: the room that readiness promises in a
  // pipe. The descriptor is still blocking, so handing over more could wait inside the call.
  EXPECT_EQ(write(output, large), std::to_string(PIPE_BUF));
  reactor.turn(0);
  EXPECT_EQ(read(input, std::size_t{3} * PIPE_BUF), std::to_string(PIPE_BUF))
      << "what is queued, no more";
  EXPECT_EQ(read(input), "pending");
  pipe.write = Fd();
  reactor.turn(0);
  EXPECT_EQ(read(input), "0");
}

TEST_F(StreamFixture, AnOperationThatNeverWaitsYieldsOnceTheBudgetIsSpent) {
  manual.cx.fairness = &fairness;
  Fd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  DescriptorStream stream = open(zero.get(), Direction::In);
  // Uses up the budget exactly: each read completes at once and counts as one operation, so the
  // next one is the first that must yield.
  for (std::uint32_t i = 0; i < Fairness::k_ready_operations; ++i) {
    ASSERT_EQ(read(stream), "64") << "read " << i;
  }
  EXPECT_EQ(manual.woken, 0);
  EXPECT_EQ(read(stream), "pending");
  // The zero device has no readiness event that could wake a waiting read, so a yield that did not
  // wake its own context would never be polled again.
  EXPECT_EQ(manual.woken, 1) << "it woke itself, so the loop polls it again after a turn";
  fairness.renew();
  EXPECT_EQ(read(stream), "64");
}

TEST_F(StreamFixture, TheTableKeepsOneStreamPerDescriptorAndDirection) {
  PipeEnds pipe = blocking_pipe();
  SocketEnds sockets = socket_pair();
  // Declared after the pipe and the sockets, so it is destroyed first and its streams end while
  // their descriptors are still open.
  StreamTable table;
  // Gives null for an error, so that the tests below can compare streams by address: the same
  // address means the same stream.
  auto get = [&](int descriptor, Direction direction) {
    Result<DescriptorStream*, IoError> got =
        table.get(manual.cx, Descriptor{descriptor}, direction);
    return got.ok() ? got.value() : nullptr;
  };
  DescriptorStream* input = get(pipe.read.get(), Direction::In);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(get(pipe.read.get(), Direction::In), input);
  DescriptorStream* socket_in = get(sockets.first.get(), Direction::In);
  ASSERT_NE(socket_in, nullptr);
  EXPECT_EQ(get(sockets.first.get(), Direction::Out), socket_in)
      << "a socket is watched once, both ways";
  Result<DescriptorStream*, IoError> closed = table.get(manual.cx, Descriptor{-1}, Direction::In);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().os_error(), EBADF);

  // A read of a pipe's write end is refused; that says nothing of writing to it, which must
  // not make a plain, blocking call.
  DescriptorStream* refused = get(pipe.write.get(), Direction::In);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->method(), Method::Refused);
  DescriptorStream* output = get(pipe.write.get(), Direction::Out);
  ASSERT_NE(output, nullptr);
  EXPECT_NE(output, refused);
  EXPECT_EQ(output->method(), Method::OwnDescription);
}

TEST_F(StreamFixture, AStreamWorksOnADescriptorTheCommandWatchesItself) {
  const ScopedSystemCall refuse(&SystemCalls::open_file,
                                &testing::fail_with_emfile<const char*, int>);
  PipeEnds pipe = blocking_pipe();
  // Registers the number before the stream does. The reopen is refused, so the stream must wait on
  // this very descriptor, and epoll refuses to add one descriptor twice.
  Result<ReactorToken, IoError> watched = reactor.add(Descriptor{pipe.read.get()});
  ASSERT_TRUE(watched.ok());
  DescriptorStream input = open(pipe.read.get(), Direction::In);
  EXPECT_EQ(input.method(), Method::CheckedReadiness);
  EXPECT_EQ(read(input), "pending");
  ASSERT_EQ(::write(pipe.write.get(), "abc", 3), 3);
  reactor.turn(0);
  EXPECT_EQ(read(input), "3");
  reactor.remove(watched.value());
}

// The piece handed to a terminal that cannot be made non-blocking doubles after each write
// it took whole at once, up to its bound; a write the kernel held for the reader, or one a
// signal cut short, halves it, never below a kilobyte; the tail of a buffer, shorter than the
// piece, does not grow it.
TEST(TerminalPieceTest, GrowsWhileTheReaderKeepsPaceAndShrinksWhenItFallsBehind) {
  TerminalPiece piece;
  EXPECT_EQ(piece.size(), k_terminal_room);
  std::size_t grown = piece.size();
  // Twenty doublings from a kilobyte would come to a gigabyte, so the piece reaches its bound well
  // within the loop; the second half of the condition admits the steps that the bound cuts short.
  for (int i = 0; i < 20; ++i) {
    piece.learn(piece.size(), piece.size(), 1000);
    EXPECT_TRUE(piece.size() == 2 * grown || piece.size() == TerminalPiece::k_most) << i;
    grown = piece.size();
  }
  EXPECT_EQ(piece.size(), TerminalPiece::k_most);
  piece.learn(10, 10, 1000);
  EXPECT_EQ(piece.size(), TerminalPiece::k_most) << "a short offer taken whole";
  // Taken whole, but one nanosecond over the limit, so the time alone causes the halving.
  piece.learn(piece.size(), piece.size(), TerminalPiece::k_held_most_ns + 1);
  EXPECT_EQ(piece.size(), TerminalPiece::k_most / 2) << "held by the kernel";
  // The reverse case: quick, but only 100 bytes of the offer accepted, so the count alone causes
  // the halving.
  piece.learn(piece.size(), 100, 1000);
  EXPECT_EQ(piece.size(), TerminalPiece::k_most / 4) << "cut short";
  piece.learn(10, 10, TerminalPiece::k_held_most_ns + 1);
  EXPECT_EQ(piece.size(), TerminalPiece::k_most / 8) << "a short offer held by the kernel";
  for (int i = 0; i < 20; ++i) piece.learn(piece.size(), 0, 1000);
  EXPECT_EQ(piece.size(), k_terminal_room);
}

// A terminal or a pseudo-terminal's master side whose calls cannot be made non-blocking is
// handed a kilobyte first, then more while its reader keeps pace, never more than the bound,
// and every byte arrives in order.
TEST_F(StreamFixture, WithoutAReopenATerminalsPieceGrowsWhileItsReaderKeepsPace) {
  if (termination_requested()) {
    GTEST_SKIP() << "an earlier test sent this process a termination signal, which keeps the "
                    "piece at a kilobyte for good";
  }
  const ScopedSystemCall refuse(&SystemCalls::open_file,
                                &testing::fail_with_emfile<const char*, int>);
  for (const bool master : {false, true}) {
    const char* name = master ? "the master side" : "the terminal";
    Terminal pty = terminal_pair();
    termios mode = {};
    ASSERT_EQ(::tcgetattr(pty.terminal.get(), &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(pty.terminal.get(), TCSANOW, &mode), 0);
    // Both directions run through the same pair: the stream writes on one side and the thread
    // reads on the other.
    const int written_side = (master ? pty.master : pty.terminal).get();
    const int read_side = (master ? pty.terminal : pty.master).get();
    DescriptorStream output = open(written_side, Direction::Out);
    ASSERT_EQ(output.method(), Method::CheckedReadiness) << name;
    std::string input(std::size_t{4} << 20, '\0');
    // The pattern repeats every 251 bytes, which divides no power of two, so a lost or repeated
    // block shows: losing 1024 bytes shifts what follows by 1024 - 4 * 251 = 20 places. It also
    // holds control characters, which arrive unchanged only because the terminal was made raw
    // above.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 251);
    std::string received;
    // A checked write to a terminal may wait in the kernel until the other side is read, so the
    // reading cannot be left to the thread that writes.
    std::thread reader([&] {
      char part[1 << 16];
      while (received.size() < input.size()) {
        const ssize_t got = ::read(read_side, part, sizeof part);
        if (got <= 0) break;
        received.append(part, static_cast<std::size_t>(got));
      }
    });
    std::vector<std::size_t> counts;
    for (std::size_t at = 0; at < input.size();) {
      // Offers up to 128 KiB each time, and less at the tail; the count that comes back shows how
      // large the stream's piece was.
      const Poll<Result<std::size_t, IoError>> polled =
          output.poll_write(manual.cx, std::string_view(input).substr(at, std::size_t{128} << 10));
      if (!polled) {
        // A pending write accepted nothing, so the position stays and the same bytes are offered
        // again after the turn.
        reactor.turn(1000);
        continue;
      }
      ASSERT_TRUE(polled->ok()) << name << ": " << polled->error().text();
      counts.push_back(polled->value());
      at += polled->value();
    }
    // Only the reader thread touches the received bytes until here; the join makes it right to
    // compare them below.
    reader.join();
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), k_terminal_room) << name;
    EXPECT_GT(*std::max_element(counts.begin(), counts.end()), k_terminal_room) << name;
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), TerminalPiece::k_most) << name;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of four megabytes on
    // a failure.
    EXPECT_TRUE(received == input) << name << ": " << received.size() << " bytes came";
  }
}

}  // namespace
}  // namespace tarvel
