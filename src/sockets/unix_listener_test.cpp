/*
 * Drives UnixListener and Accept against real socket files in scratch directories, then compares
 * what the file system, the descriptor table and the error texts show. Coroutine helpers turn
 * failures into strings, so that one comparison checks both an outcome and its message. The
 * fixture's tests accept on an event loop, with a client joined to the accept or with a deadline
 * on it. The table-driven tests put other files at the listener's path, before the listen or
 * before its end, and check which of them stay.
 */
#include "sockets/unix_listener.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command/command_io.h"
#include "event_loop/event_loop.h"
#include "event_loop/with_timeout.h"
#include "sockets/connect.h"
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

// lstat looks at the name itself, so a link counts even when its target is gone.
bool exists(const std::string& path) {
  struct stat status = {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string text_of(const SocketError& error) { return Failure(error).render_chain(); }

// The server reads what one connection sends, to its end.
Task<std::string> accept_and_read(StreamTable& streams, const UnixListener& listener) {
  Accept::Output accepted = co_await listener.accept();
  if (!accepted.ok()) co_return text_of(accepted.error());
  const OwnedDescriptor socket = std::move(accepted).value();
  const int number = socket.descriptor().number;
  // O_NONBLOCK belongs to the open file description and FD_CLOEXEC to the descriptor, so two
  // different fcntl queries are needed.
  if ((::fcntl(number, F_GETFL) & O_NONBLOCK) == 0 ||
      (::fcntl(number, F_GETFD) & FD_CLOEXEC) == 0) {
    co_return "not non-blocking and close-on-exec";
  }
  std::string got;
  std::vector<char> buffer(256);
  for (;;) {
    Result<std::size_t, IoError> read = co_await ReadBytes(streams, socket.descriptor(), buffer);
    if (!read.ok()) co_return "read: " + read.error().text();
    // Zero is the end of the input, which the client brings about by shutting down its writing
    // side; until then the read waits for more.
    if (read.value() == 0) co_return got;
    got.append(buffer.data(), read.value());
  }
}

// The client comes a moment later, so the accept has to wait for it.
Task<std::string> connect_later_and_send(StreamTable& streams, std::string path,
                                         std::string message) {
  co_await sleep_for(5ms);
  Connect::Output connected = co_await Connect::unix_path(streams, path);
  if (!connected.ok()) co_return text_of(connected.error());
  const OwnedDescriptor socket = std::move(connected).value();
  const IoStatus sent = co_await WriteBytes(streams, socket.descriptor(), message, nullptr);
  if (!sent.ok()) co_return "send: " + sent.error().text();
  co_return shut_down_writing(socket).ok() ? "sent" : "shutdown failed";
}

// A listener on a path of its own, with a loop to accept on.
struct Listening : ::testing::Test {
  // Members are destroyed in reverse order: the listener goes first, while the streams, the loop
  // and the directory that holds its socket file still exist. `path` is built from `scratch` and
  // so has to follow it.
  ScratchDirectory scratch;
  std::string path = scratch.path_of("service");
  EventLoop loop{testing::make_reactor()};
  StreamTable streams;
  std::optional<UnixListener> listener;

  void SetUp() override {
    Result<UnixListener, SocketError> listening = UnixListener::listen(streams, path);
    // A fatal failure here makes GoogleTest skip the test body, which may therefore dereference
    // `listener` unchecked.
    ASSERT_TRUE(listening.ok()) << text_of(listening.error());
    listener.emplace(std::move(listening).value());
  }
};

TEST_F(Listening, AcceptsThroughTheLoopAndEndsByRemovingItsSocketFile) {
  EXPECT_TRUE(exists(path));
  for (const char* message : {"first", "second"}) {
    // Both sides run on one loop, so they are joined: blocking on the accept alone would never let
    // the client start.
    auto both = testing::joined(accept_and_read(streams, *listener),
                                connect_later_and_send(streams, path, message));
    const auto [received, sent] = loop.block_on(both);
    EXPECT_EQ(sent, "sent") << message;
    EXPECT_EQ(received, message) << message;
  }
  listener.reset();
  EXPECT_FALSE(exists(path)) << "the listener left its socket file behind";
}

// A listener that waits and is given up (the command's deadline, or a signal that ends the
// command) takes nothing and stops watching; the next accept works as before.
Task<std::string> accept_before(const UnixListener& listener, std::chrono::milliseconds deadline) {
  Result<Accept::Output, TimedOut> accepted = co_await with_timeout(listener.accept(), deadline);
  if (!accepted.ok()) co_return "timed out";
  co_return accepted.value().ok() ? "accepted" : text_of(accepted.value().error());
}

TEST_F(Listening, AnAcceptCutShortTakesNothingAndTheNextOneWorks) {
  // The system hands out the lowest free number, so a descriptor left open by the abandoned accept
  // would move it.
  const int free_before = lowest_free_descriptor();
  Task<std::string> first = accept_before(*listener, 10ms);
  EXPECT_EQ(loop.block_on(first), "timed out");
  EXPECT_EQ(lowest_free_descriptor(), free_before);
  // Nobody is accepting at this moment; the connection waits in the backlog until the second
  // accept takes it, and that accept's deadline only bounds a failure.
  const Fd client = testing::try_connect(path);
  ASSERT_TRUE(client.valid());
  Task<std::string> second = accept_before(*listener, 1s);
  EXPECT_EQ(loop.block_on(second), "accepted");
}

// What is in a directory, sorted, so that a name a listener left beside its path shows.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      // The name is copied because the next readdir may overwrite the entry.
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Cuts at the last slash: "/a/b/service" gives "/a/b".
std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// 0 stands for a path that names nothing, which is how Case::left spells it too. lstat reports a
// link as S_IFLNK instead of the type of its target.
mode_t type_at(const std::string& path) {
  struct stat status = {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// Whatever has taken the path stays, as it was, and nothing is left beside it.
TEST(UnixListener, TheEndRemovesOnlyTheSocketFileItMade) {
  struct Case {
    const char* name;
    mode_t left;  // what the path names after the end
    // An ASSERT inside one of these functions returns from that function only; the checks after it
    // in the loop still run.
    void (*take_over)(const std::string& path, const std::string& spare);
  };
  const Case cases[] = {
      {"nothing took it", 0, [](const std::string&, const std::string&) {}},
      {"another server's socket file", S_IFSOCK,
       [](const std::string& path, const std::string&) {
         // bind refuses a name that exists, so the old file goes first. Closing a Unix socket
         // leaves its file, so what remains has the same name and type as the listener's own and
         // differs only in identity.
         ASSERT_EQ(::unlink(path.c_str()), 0);
         testing::listen_on(path, 1).reset();
       }},
      {"a regular file renamed over it", S_IFREG,
       [](const std::string& path, const std::string& spare) {
         // A failed open gives -1, which close rejects, so one assertion covers both calls.
         ASSERT_EQ(::close(::open(spare.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
         ASSERT_EQ(::rename(spare.c_str(), path.c_str()), 0);
       }},
      {"a link to its socket file, which moved", S_IFLNK,
       [](const std::string& path, const std::string& spare) {
         // The link leads to the very socket the listener made, so a check that followed links
         // would take the path for its own.
         ASSERT_EQ(::rename(path.c_str(), spare.c_str()), 0);
         ASSERT_EQ(::symlink(spare.c_str(), path.c_str()), 0);
       }},
      {"a directory", S_IFDIR,
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::unlink(path.c_str()), 0);
         ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
       }},
  };
  StreamTable streams;
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    const std::string path = scratch.path_of("service");
    const std::string spare = scratch.path_of("spare");
    Result<UnixListener, SocketError> listening = UnixListener::listen(streams, path);
    ASSERT_TRUE(listening.ok()) << c.name << ": " << text_of(listening.error());
    ASSERT_EQ(names_in(directory_of(path)), std::vector<std::string>{"service"}) << c.name;
    c.take_over(path, spare);
    listening.value().close();
    EXPECT_EQ(type_at(path), c.left) << c.name;
    // With S_IFLNK this becomes {"service", "spare"}, in the order names_in sorts them; with 0 it
    // stays empty.
    std::vector<std::string> expected;
    if (c.left != 0) expected.emplace_back("service");
    if (c.left == S_IFLNK) expected.emplace_back("spare");
    EXPECT_EQ(names_in(directory_of(path)), expected) << c.name;
    if (c.left == S_IFDIR) ::rmdir(path.c_str());
  }
}

// A socket file whose listener is gone is replaced; everything else at the path stays as it
// was, and the listen fails naming the path.
TEST(UnixListener, ReplacesAStaleSocketFileAndLeavesEverythingElseAlone) {
  ScratchDirectory scratch;
  const std::string stale = scratch.path_of("stale");
  testing::listen_on(stale, 1).reset();
  const std::string live = scratch.path_of("live");
  const Fd live_listener = testing::listen_on(live, 4);
  const std::string busy = scratch.path_of("busy");
  const Fd busy_listener = testing::listen_on(busy, 0);
  // The clients stay open in `queued`, which keeps the backlog full while the cases run.
  const std::vector<Fd> queued = testing::fill_backlog(busy);
  const std::string regular = scratch.path_of("regular");
  ASSERT_EQ(::close(::open(regular.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  const std::string link = scratch.path_of("link");
  const std::string linked = scratch.path_of("linked");
  // The target is itself stale, so a listen that followed the link would find a file it may
  // replace.
  testing::listen_on(linked, 1).reset();
  ASSERT_EQ(::symlink(linked.c_str(), link.c_str()), 0);
  const std::string missing = scratch.path_of("no-such-directory/service");

  struct Case {
    const char* name;
    std::string path;
    int expected_error;  // 0: listening
  };
  const Case cases[] = {
      {"a socket file nobody listens on", stale, 0},
      {"a socket file a listener serves", live, EADDRINUSE},
      {"a socket file whose listener's backlog is full", busy, EADDRINUSE},
      {"a regular file", regular, EADDRINUSE},
      {"a link to a stale socket file", link, EADDRINUSE},
      {"a path in a directory that does not exist", missing, ENOENT},
  };
  StreamTable streams;
  for (const Case& c : cases) {
    const int free_before = lowest_free_descriptor();
    Result<UnixListener, SocketError> listening = UnixListener::listen(streams, c.path);
    if (c.expected_error == 0) {
      ASSERT_TRUE(listening.ok()) << c.name << ": " << text_of(listening.error());
      EXPECT_TRUE(testing::try_connect(c.path).valid()) << c.name << ": nobody listens";
      // Leaving the iteration destroys the listener, and its socket file with it, which is why
      // "stale" is absent from the names compared at the end.
      continue;
    }
    ASSERT_FALSE(listening.ok()) << c.name;
    EXPECT_EQ(listening.error().error().os_error(), c.expected_error) << c.name;
    EXPECT_EQ(text_of(listening.error()),
              "could not listen on '" + c.path + "': " + c_library_error_text(c.expected_error))
        << c.name;
    EXPECT_EQ(lowest_free_descriptor(), free_before) << c.name << ": left a descriptor open";
  }
  const Fd still_served = testing::try_connect(live);
  EXPECT_TRUE(still_served.valid());
  EXPECT_TRUE(testing::accept_within(live_listener, 1000).valid()) << "the live listener lost it";
  // Each failure took back the name it listened on beside the path; the one that listened
  // removed its socket file when it ended.
  EXPECT_EQ(names_in(directory_of(stale)),
            (std::vector<std::string>{"busy", "link", "linked", "live", "regular"}));
  struct stat status = {};
  EXPECT_TRUE(::stat(regular.c_str(), &status) == 0 && S_ISREG(status.st_mode));
  // lstat here and below, since stat would follow the link and report the socket behind it.
  EXPECT_TRUE(::lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode));
  EXPECT_TRUE(::lstat(linked.c_str(), &status) == 0 && S_ISSOCK(status.st_mode));
}

TEST(UnixListener, AnAcceptThatFailsNamesThePath) {
  EventLoop loop(testing::make_reactor());
  StreamTable streams;
  // A stream socket that never called listen makes accept fail at once with EINVAL, so the test
  // needs no client.
  const Fd not_listening(platform::make_socket(AF_UNIX, SOCK_STREAM));
  ASSERT_TRUE(not_listening.valid());
  Accept accept(streams, Descriptor{not_listening.get()}, "/run/service");
  Accept::Output accepted = loop.block_on(accept);
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(text_of(accepted.error()),
            "could not accept on '/run/service': " + c_library_error_text(EINVAL));
}

}  // namespace
}  // namespace tarvel
