/*
 * Drives `Connect` against real Unix and loopback TCP sockets, mostly through an event loop, with
 * client and server as two coroutines of one thread where both must make progress. The outcomes
 * are turned into text, so a test compares the whole message a user would see. Descriptor leaks
 * are found by comparing the lowest free descriptor number before and after. Where a loop would
 * get in the way, as with the descriptor limit and the fairness budget, the operation is polled by
 * hand with a `ManualContext`.
 */
#include "sockets/connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "command/command_io.h"
#include "event_loop/event_loop.h"
#include "event_loop/fairness.h"
#include "event_loop/with_timeout.h"
#include "support/event_loop_fakes.h"
#include "support/expected_texts.h"
#include "support/joined.h"
#include "support/loop.h"
#include "support/socket_fixtures.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::c_library_error_text;
using testing::Fd;
using testing::lowest_free_descriptor;
using testing::ScratchDirectory;

// Gives the full message of a failure, address included, where `error().os_error()` gives only the
// number.
std::string described(const Connect::Output& connected) {
  if (connected.ok()) return "connected";
  return Failure(connected.error()).render_chain();
}

bool non_blocking_and_close_on_exec(const OwnedDescriptor& socket) {
  return testing::non_blocking_and_close_on_exec(socket.descriptor().number);
}

TEST(RetryBackoff, StartsAtAMillisecondAndDoublesUpToFifty) {
  RetryBackoff backoff{Connect::k_first_retry, Connect::k_longest_retry};
  // Nine waits show both the growth and the ceiling: six doublings lead from 1 towards 64, which
  // is cut to 50, and the two after it stay there.
  std::vector<long long> waits(9);
  for (long long& wait : waits) wait = backoff.next().count();
  EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 16, 32, 50, 50, 50}));
}

// The client writes more than a socket buffer holds, which only an adopted socket waits
// through (a shared non-blocking one would fail with EAGAIN), then ends its side; the server
// takes the connection a moment later and reads it all to the end.
Task<std::string> send_a_lot(StreamTable& streams, std::string path, std::size_t size) {
  Connect::Output connected = co_await Connect::unix_path(streams, path);
  if (!connected.ok()) co_return described(connected);
  const OwnedDescriptor socket = std::move(connected).value();
  if (!non_blocking_and_close_on_exec(socket)) co_return "not non-blocking and close-on-exec";
  const std::string bytes(size, 'b');
  const IoStatus sent = co_await WriteBytes(streams, socket.descriptor(), bytes, nullptr);
  if (!sent.ok()) co_return "send: " + sent.error().text();
  // The reader sees this as a read of zero bytes, after everything that was sent before it.
  const IoStatus ended = shut_down_writing(socket);
  co_return ended.ok() ? "sent" : "shutdown: " + ended.error().text();
}

Task<std::size_t> receive_later(StreamTable& streams, const Fd& listener) {
  // Gives the client time to connect and fill the socket buffer while nobody reads. The listener's
  // backlog holds the connection until it is accepted.
  co_await sleep_for(5ms);
  const Fd accepted = testing::accept_within(listener, 1000);
  if (!accepted.valid()) co_return 0;
  std::size_t total = 0;
  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    Result<std::size_t, IoError> got =
        co_await ReadBytes(streams, Descriptor{accepted.get()}, buffer);
    // A failed read ends the loop just as the end of the data does; it shows in the test as a
    // total that is too small.
    if (!got.ok() || got.value() == 0) break;
    total += got.value();
  }
  // Done while `accepted` still holds the number: it closes when the coroutine's locals are
  // destroyed, and the system may then give the number to another descriptor.
  streams.end(Descriptor{accepted.get()});
  co_return total;
}

TEST(Connect, ReachesAUnixListenerWithASocketWhoseWritesWaitThroughTheLoop) {
  ScratchDirectory scratch;
  const std::string path = scratch.path_of("service");
  const Fd listener = testing::listen_on(path, 4);
  EventLoop loop(testing::make_reactor());
  StreamTable streams;
  // 4 MiB, or 4,194,304 bytes, which takes the reader at least 64 reads of its 64 KiB buffer. Both
  // sides share one thread, so a write that blocked instead of suspending would keep the reader
  // from ever making room.
  constexpr std::size_t k_size = std::size_t{4} << 20;
  auto both = testing::joined(send_a_lot(streams, path, k_size), receive_later(streams, listener));
  const auto [sent, received] = loop.block_on(both);
  EXPECT_EQ(sent, "sent");
  EXPECT_EQ(received, k_size);
}

Task<std::string> connect_and_greet(StreamTable& streams, std::string host, std::uint16_t port) {
  Connect::Output connected = co_await Connect::tcp(streams, host, port);
  if (!connected.ok()) co_return described(connected);
  const OwnedDescriptor socket = std::move(connected).value();
  if (!non_blocking_and_close_on_exec(socket)) co_return "not non-blocking and close-on-exec";
  const IoStatus sent = co_await WriteBytes(streams, socket.descriptor(), "hello", nullptr);
  co_return sent.ok() ? "sent" : "send: " + sent.error().text();
}

void expect_tcp_round_trip(int family, const std::string& host) {
  const testing::ClosedPort server = testing::listening_port(family, 4);
  ASSERT_TRUE(server.holder.valid()) << host;
  EventLoop loop(testing::make_reactor());
  StreamTable streams;
  Task<std::string> client = connect_and_greet(streams, host, server.port);
  // The client can finish before anyone accepts: the kernel completes the connection into the
  // backlog, and five bytes fit in the socket buffer.
  EXPECT_EQ(loop.block_on(client), "sent") << host;
  const Fd accepted = testing::accept_within(server.holder, 1000);
  ASSERT_TRUE(accepted.valid()) << host;
  // The client's socket was closed when its coroutine ended, so the read comes to an end after
  // "hello".
  EXPECT_EQ(testing::read_until_end(accepted, 1000), "hello") << host;
}

TEST(Connect, ReachesATcpListenerOnTheIpv4Loopback) { expect_tcp_round_trip(AF_INET, "127.0.0.1"); }

TEST(Connect, ReachesATcpListenerOnTheIpv6Loopback) {
  // Only a probe: if a socket cannot be had on the IPv6 loopback, there is nothing to connect to.
  if (!testing::closed_port(AF_INET6).holder.valid()) {
    GTEST_SKIP() << "this system has no IPv6 loopback address to listen on";
  }
  expect_tcp_round_trip(AF_INET6, "::1");
}

// Each failure names the address as given, carries the system's error for a command that
// handles some itself, and leaves no descriptor open.
TEST(Connect, FailsNamingTheAddressWithTheSystemsReason) {
  ScratchDirectory scratch;
  const std::string stale = scratch.path_of("stale");
  testing::listen_on(stale, 1).reset();  // its socket file stays, with nobody listening
  const std::string regular = scratch.path_of("regular");
  // If the open fails, close gets -1 and fails too, so one check covers both calls.
  ASSERT_EQ(::close(::open(regular.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  const std::string missing = scratch.path_of("missing");
  // 205 characters, more than the path field of a Unix socket address holds (108 bytes on Linux).
  const std::string too_long = "/tmp/" + std::string(200, 'x');
  const testing::ClosedPort closed = testing::closed_port(AF_INET);
  ASSERT_TRUE(closed.holder.valid());
  const std::string port = std::to_string(closed.port);

  // `where` is a path or a host, as `unix_path` says; the TCP cases share the port of `closed`.
  struct Case {
    const char* name;
    bool unix_path;
    std::string where;
    int expected_error;  // 0: a fixed error
    std::string expected;
  };
  const Case cases[] = {
      {"a path that does not exist", true, missing, ENOENT,
       "could not connect to '" + missing + "': " + c_library_error_text(ENOENT)},
      {"a socket file nobody listens on", true, stale, ECONNREFUSED,
       "could not connect to '" + stale + "': " + c_library_error_text(ECONNREFUSED)},
      {"a regular file", true, regular, ECONNREFUSED,
       "could not connect to '" + regular + "': " + c_library_error_text(ECONNREFUSED)},
      {"a path too long", true, too_long, ENAMETOOLONG,
       "could not connect to '" + too_long + "': " + c_library_error_text(ENAMETOOLONG)},
      {"a port nobody listens on", false, "127.0.0.1", ECONNREFUSED,
       "could not connect to '127.0.0.1:" + port + "': " + c_library_error_text(ECONNREFUSED)},
      {"a name, not an address", false, "localhost", 0,
       "could not connect to 'localhost:" + port + "': not a numeric IPv4 or IPv6 address"},
  };
  EventLoop loop(testing::make_reactor());
  StreamTable streams;
  for (const Case& c : cases) {
    // A new descriptor gets the lowest free number, so a socket left open would raise this value.
    // It is taken afresh for each case, so that a leak in one does not fail the next. `connect` is
    // still alive when the number is compared, which shows that the failure itself closes the
    // socket, not the destructor.
    const int free_before = lowest_free_descriptor();
    Connect connect = c.unix_path ? Connect::unix_path(streams, c.where)
                                  : Connect::tcp(streams, c.where, closed.port);
    Connect::Output connected = loop.block_on(connect);
    ASSERT_FALSE(connected.ok()) << c.name;
    EXPECT_EQ(connected.error().error().os_error(), c.expected_error) << c.name;
    EXPECT_EQ(described(connected), c.expected) << c.name;
    EXPECT_EQ(lowest_free_descriptor(), free_before) << c.name << ": left a descriptor open";
  }
}

TEST(Connect, FailsWithTheErrorOfASocketThatCannotBeMade) {
  const int free_before = lowest_free_descriptor();
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  rlimit tight = limits;
  // The limit is one above the highest number allowed. Every number below `free_before` is in use,
  // so socket(2) fails with EMFILE.
  tight.rlim_cur = static_cast<rlim_t>(free_before);  // no number left to hand out
  StreamTable streams;
  testing::ScriptedRandom random;
  testing::ManualContext manual{random};
  Connect connect = Connect::unix_path(streams, "/nowhere");
  // Lowered for the one poll only, with everything else built beforehand, and restored before the
  // result is checked, so that a failed check does not leave the process short of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  Poll<Connect::Output> connected = connect.poll(manual.cx);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
  ASSERT_TRUE(connected);
  EXPECT_EQ(described(*connected),
            "could not connect to '/nowhere': " + c_library_error_text(EMFILE));
}

// A full backlog gives EAGAIN and no readiness: the connect waits on its timers and gets in
// once the server has taken what filled it.
Task<std::string> connect_when_there_is_room(StreamTable& streams, std::string path, bool& done) {
  Connect::Output connected = co_await Connect::unix_path(streams, path);
  // A plain bool is enough: the coroutine that reads it runs on the same thread.
  done = true;
  co_return described(connected);
}

Task<std::string> make_room_later(const Fd& listener, const bool& client_done) {
  // With waits of 1, 2, 4, 8 and 16 ms, the client tries at about 0, 1, 3, 7, 15 and 31 ms. Room
  // made at 30 ms is therefore found by the sixth try, or by a later one on a slow machine.
  co_await sleep_for(30ms);
  if (client_done) co_return "the client did not wait";
  // Each accepted connection is closed at once. Nothing in the loop suspends, so the client cannot
  // try again before the backlog has been emptied.
  int taken = 0;
  while (testing::accept_within(listener, 0).valid()) ++taken;
  co_return taken > 0 ? "made room" : "nothing to take";
}

TEST(Connect, WaitsOutAFullBacklogOnTimersAndGetsInOnceThereIsRoom) {
  ScratchDirectory scratch;
  const testing::FullBacklog busy(scratch.path_of("busy"));
  EventLoop loop(testing::make_reactor());
  StreamTable streams;
  bool done = false;
  auto both = testing::joined(connect_when_there_is_room(streams, busy.path, done),
                              make_room_later(busy.listener, done));
  const auto [connected, server] = loop.block_on(both);
  EXPECT_EQ(server, "made room");
  EXPECT_EQ(connected, "connected");
}

Task<std::string> connect_within(StreamTable& streams, std::string path,
                                 std::chrono::milliseconds deadline) {
  // Two results are nested: the outer one says whether the deadline passed, the inner one how the
  // connect ended.
  Result<Connect::Output, TimedOut> connected =
      co_await with_timeout(Connect::unix_path(streams, path), deadline);
  if (!connected.ok()) co_return "timed out";
  co_return described(connected.value());
}

TEST(Connect, AFullBacklogWaitsUntilTheCommandsDeadlineAndLeavesNothingOpen) {
  ScratchDirectory scratch;
  const testing::FullBacklog busy(scratch.path_of("busy"));
  EventLoop loop(testing::make_reactor());
  StreamTable streams;
  const int free_before = lowest_free_descriptor();
  // The tries fall at about 0, 1, 3, 7 and 15 ms and the next is due at 31, so the deadline of 20
  // ms normally comes during a backoff sleep, with the socket made but not connected. Destroying
  // the operation has to close it.
  Task<std::string> task = connect_within(streams, busy.path, 20ms);
  EXPECT_EQ(loop.block_on(task), "timed out");
  EXPECT_EQ(lowest_free_descriptor(), free_before) << "the waiting socket was not closed";
}

// A connect that is refused at once never suspends, so a command that keeps trying must
// still yield for the loop to see a signal.
TEST(Connect, ATryThatCompletesAtOnceCountsAgainstTheFairnessBudget) {
  testing::ScriptedRandom random;
  testing::ManualContext manual{random};
  Fairness fairness;
  // The budget belongs to the context, so it runs down across separate `Connect` objects.
  manual.cx.fairness = &fairness;
  StreamTable streams;
  // Each refused try counts once, so exactly this many complete before the budget is spent.
  for (std::uint32_t i = 0; i < Fairness::k_ready_operations; ++i) {
    Connect connect = Connect::unix_path(streams, "/nowhere/at/all");
    Poll<Connect::Output> connected = connect.poll(manual.cx);
    ASSERT_TRUE(connected) << "try " << i;
    ASSERT_FALSE(connected->ok()) << "try " << i;
  }
  EXPECT_EQ(manual.woken, 0);
  const int free_before = lowest_free_descriptor();
  Connect connect = Connect::unix_path(streams, "/nowhere/at/all");
  // `attempt` asks the budget before it makes a socket, hence a pending result with no descriptor
  // taken.
  EXPECT_FALSE(connect.poll(manual.cx)) << "the budget is spent";
  EXPECT_EQ(manual.woken, 1) << "it woke itself, so the loop polls it again after a turn";
  EXPECT_EQ(lowest_free_descriptor(), free_before) << "it made no socket before yielding";
  fairness.renew();
  // The same operation goes on after yielding: it makes its socket now and reports the missing
  // path.
  Poll<Connect::Output> connected = connect.poll(manual.cx);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->error().error().os_error(), ENOENT);
}

}  // namespace
}  // namespace tarvel
