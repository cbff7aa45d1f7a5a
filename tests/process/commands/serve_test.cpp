// serve of `tarvel_example_commands`, the model of a command that serves a Unix socket: many
// clients at once each get their own lines back whole and in order, one that never reads is
// dropped while the others go on, and a termination signal ends it with the frame's report,
// its socket file removed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"
#include "support/socket_fixtures.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool is_socket(const std::string& path) {
  struct stat status = {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Until the path accepts a connection: serve has started listening.
Fd connect_when_listening(const std::string& path) {
  const auto deadline = Clock::now() + 20s;
  for (;;) {
    Fd client = try_connect(path);
    if (client.valid() || Clock::now() > deadline) return client;
    ::usleep(1000);
  }
}

// A client that sends its lines and reads them back at once with the others, through one
// poll(2) loop; it ends its side once every line is sent.
struct Client {
  Fd socket;
  std::string sent;
  std::size_t sent_so_far = 0;
  std::string got;
  bool ended = false;
};

// Drives every client until each has got as many bytes as it sent and then the end of the
// connection, or the bound passes. False on the bound.
bool converse(std::vector<Client>& clients, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  char buffer[64 * 1024];
  for (;;) {
    std::vector<pollfd> waits;
    std::vector<Client*> waiting;
    for (Client& client : clients) {
      if (client.ended) continue;
      short events = POLLIN;
      if (client.sent_so_far < client.sent.size()) events |= POLLOUT;
      waits.push_back({client.socket.get(), events, 0});
      waiting.push_back(&client);
    }
    if (waits.empty()) return true;
    if (Clock::now() > deadline) return false;
    if (::poll(waits.data(), waits.size(), 1000) < 0 && errno != EINTR) return false;
    for (std::size_t index = 0; index < waits.size(); ++index) {
      Client& client = *waiting[index];
      if ((waits[index].revents & POLLOUT) != 0) {
        const ssize_t count = ::send(client.socket.get(), client.sent.data() + client.sent_so_far,
                                     client.sent.size() - client.sent_so_far, MSG_NOSIGNAL);
        if (count > 0) client.sent_so_far += static_cast<std::size_t>(count);
        if (client.sent_so_far == client.sent.size()) ::shutdown(client.socket.get(), SHUT_WR);
      }
      if ((waits[index].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t count = ::recv(client.socket.get(), buffer, sizeof buffer, 0);
        if (count > 0) client.got.append(buffer, static_cast<std::size_t>(count));
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) client.ended = true;
      }
    }
  }
}

std::vector<Client> clients_of(const std::string& path, int count, int lines, const char* name) {
  std::vector<Client> clients;
  for (int index = 0; index < count; ++index) {
    Client client{connect_when_listening(path), {}, 0, {}, false};
    for (int line = 0; line < lines; ++line) {
      client.sent += std::string(name) + " " + std::to_string(index) + " line " +
                     std::to_string(line) + " " +
                     std::string(static_cast<std::size_t>(line % 50), 'x') + "\n";
    }
    clients.push_back(std::move(client));
  }
  return clients;
}

// A client that sends lines and never reads, until neither direction takes more: serve is
// blocked writing to it. `sent` counts what it sent.
Fd stuck_client(const std::string& path, std::size_t& sent) {
  Fd stuck = connect_when_listening(path);
  const std::string line = std::string(1000, 'z') + "\n";
  for (auto quiet_since = Clock::now(); stuck.valid() && Clock::now() - quiet_since < 300ms;) {
    const ssize_t count = ::send(stuck.get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      quiet_since = Clock::now();
    } else {
      ::usleep(1000);
    }
  }
  return stuck;
}

Child start_serve(const std::string& path) {
  Spawn spawn = example({"serve", path});
  spawn.out = Slot::file("/dev/null");
  return Child(spawn);
}

Outcome terminate(Child& child) {
  EXPECT_TRUE(wait_until_blocked_in_reactor_wait(child));
  EXPECT_EQ(::kill(child.pid(), SIGTERM), 0);
  return child.finish();
}

TEST(ProcessServe, AnswersEveryLineOfManyClientsAtOnceAndEndsOnASignal) {
  ScratchDirectory scratch;
  const std::string path = scratch.path_of("service");
  Child child = start_serve(path);
  const int lines = full_counts() ? 1000 : 300;
  std::vector<Client> clients = clients_of(path, 200, lines, "client");
  // A last line without a line feed is answered when its client ends its side.
  clients[0].sent += "no line feed";
  const auto began = Clock::now();
  ASSERT_TRUE(converse(clients, 60s)) << "the clients were not all answered";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  for (const Client& client : clients) {
    ASSERT_EQ(client.got, client.sent) << "client " << &client - clients.data();
  }
  std::cout << "200 clients of " << lines << " lines each answered in " << took.count() << " ms\n";
  const Outcome outcome = terminate(child);
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  EXPECT_FALSE(is_socket(path)) << "the socket file was left";
}

// A client that sends and never reads fills both its directions; serve gives up on it after
// its stall bound of two seconds and closes it, and answers the others all the while.
TEST(ProcessServe, AClientThatNeverReadsIsDroppedWithoutStoppingTheOthers) {
  ScratchDirectory scratch;
  const std::string path = scratch.path_of("service");
  Child child = start_serve(path);
  std::size_t sent = 0;
  Fd stuck = stuck_client(path, sent);
  ASSERT_GT(sent, std::size_t{0});
  const auto stalled = Clock::now();
  std::vector<Client> others = clients_of(path, 10, 100, "other");
  ASSERT_TRUE(converse(others, 20s));
  for (const Client& other : others) EXPECT_EQ(other.got, other.sent);
  // Answered while the stuck client was still connected, not once it had been dropped.
  pollfd still{stuck.get(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&still, 1, 0), 0) << "the others waited for the stuck client";
  // Past the stall bound, serve has dropped it: what serve had written is readable, then
  // the connection's end.
  std::this_thread::sleep_until(stalled + 3s);
  bool closed = false;
  std::size_t got = 0;
  char buffer[64 * 1024];
  while (!closed && Clock::now() - stalled < 20s) {
    pollfd ready{stuck.get(), POLLIN, 0};
    if (::poll(&ready, 1, 1000) != 1) continue;
    const ssize_t count = ::recv(stuck.get(), buffer, sizeof buffer, 0);
    if (count > 0) got += static_cast<std::size_t>(count);
    closed = count == 0 || (count < 0 && errno == ECONNRESET);
  }
  EXPECT_TRUE(closed) << "the client that never read was kept";
  EXPECT_LT(got, sent);
  const Outcome outcome = terminate(child);
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  EXPECT_FALSE(is_socket(path));
}

// SIGTERM while clients are connected, one in the middle of a line and one that serve waits
// to write to: every connection ends, and the report and the removed socket file are as
// always.
TEST(ProcessServe, ASignalEndsEveryConnection) {
  ScratchDirectory scratch;
  const std::string path = scratch.path_of("service");
  Child child = start_serve(path);
  std::vector<Fd> connected;
  connected.reserve(20);
  for (int index = 0; index < 20; ++index) connected.push_back(connect_when_listening(path));
  ASSERT_EQ(::send(connected[0].get(), "half a li", 9, MSG_NOSIGNAL), 9);
  std::size_t sent = 0;
  const Fd stuck = stuck_client(path, sent);
  ASSERT_GT(sent, std::size_t{0});
  const Outcome outcome = terminate(child);
  EXPECT_EQ(outcome.err, "tarvel: terminated by SIGTERM\n");
  EXPECT_EQ(outcome.ending, Ending::exited(3));
  EXPECT_FALSE(is_socket(path));
  for (const Fd& client : connected) {
    EXPECT_EQ(read_until_end(client, 5000), "") << "a connection outlived serve";
  }
  // What serve had written is there to read, then the end (or the reset of a connection
  // closed with bytes unread).
  char buffer[64 * 1024];
  ssize_t count = 0;
  do {
    pollfd ready{stuck.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the stuck connection outlived serve";
    count = ::recv(stuck.get(), buffer, sizeof buffer, 0);
  } while (count > 0 || (count < 0 && (errno == EINTR || errno == EAGAIN)));
  EXPECT_TRUE(count == 0 || errno == ECONNRESET);
}

}  // namespace
}  // namespace tarvel::process_test
