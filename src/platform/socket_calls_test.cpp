/*
 * Runs the socket makers, accepters and renamers against the real kernel, holding the direct
 * system calls and their fallbacks to one set of expectations. Tables of function pointers drive
 * the loops, and the row's name goes into the failure messages to tell which variant broke. Leaks
 * are looked for by comparing the lowest free descriptor number before and after a failing call.
 * The rename test reuses one pair of paths, so each pass has to leave both names free for the
 * next.
 */
#include "platform/socket_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/socket_fixtures.h"

namespace tarvel::platform {
namespace {

using testing::Fd;
using testing::lowest_free_descriptor;
using testing::non_blocking_and_close_on_exec;
using testing::ScratchDirectory;

// The configured calls and their stand-ins must be indistinguishable.
struct Maker {
  const char* name;
  int (*make)(int, int) noexcept;
  int (*accept)(int) noexcept;
};
// Where the system lacks the flag-taking calls, the first row forwards to the second, and both
// passes then run the same code.
constexpr Maker k_makers[] = {
    {"the configured calls", make_socket, accept_socket},
    {"the stand-ins", make_socket_then_set_flags, accept_socket_then_set_flags},
};

// One thread plays both server and client here, so a socket left blocking would hang the test
// rather than fail an expectation.
TEST(PortableSockets, MadeAndAcceptedSocketsAreNonBlockingAndCloseOnExec) {
  ScratchDirectory scratch;
  for (const Maker& maker : k_makers) {
    // A path for each maker, because bind fails with EADDRINUSE when a socket file from the
    // earlier pass is still there.
    const std::string path = scratch.path_of(std::string("listener ") + maker.name);
    const Fd listener(maker.make(AF_UNIX, SOCK_STREAM));
    ASSERT_TRUE(listener.valid()) << maker.name << ": " << std::strerror(errno);
    EXPECT_TRUE(non_blocking_and_close_on_exec(listener.get())) << maker.name;
    const sockaddr_un address = testing::unix_address(path);
    // NOLINTNEXTLINE: the sockets API's own cast
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0)
        << maker.name;
    ASSERT_EQ(::listen(listener.get(), 4), 0) << maker.name;

    const int free_before = lowest_free_descriptor();
    EXPECT_EQ(maker.accept(listener.get()), -1) << maker.name << ": nobody is waiting";
    EXPECT_EQ(errno, EAGAIN) << maker.name;
    EXPECT_EQ(lowest_free_descriptor(), free_before) << maker.name << ": nothing left open";

    // The connection completes by entering the listener's backlog, so it needs no accept running
    // at the same time.
    const Fd client = testing::try_connect(path);
    ASSERT_TRUE(client.valid()) << maker.name << ": " << std::strerror(errno);
    const Fd accepted(maker.accept(listener.get()));
    ASSERT_TRUE(accepted.valid()) << maker.name << ": " << std::strerror(errno);
    EXPECT_TRUE(non_blocking_and_close_on_exec(accepted.get())) << maker.name;
    char byte = 0;
    // The client has sent nothing yet, so EAGAIN here shows that the flag took effect on the
    // accepted socket itself, not just on the listener.
    EXPECT_EQ(::read(accepted.get(), &byte, 1), -1) << maker.name << ": a read must not wait";
    EXPECT_EQ(errno, EAGAIN) << maker.name;
    ASSERT_EQ(::write(client.get(), "x", 1), 1) << maker.name;
    EXPECT_EQ(::read(accepted.get(), &byte, 1), 1) << maker.name;
    EXPECT_EQ(byte, 'x') << maker.name;
  }
}

TEST(PortableSockets, AFailedCallLeavesNothingOpenAndSaysWhy) {
  for (const Maker& maker : k_makers) {
    const int free_before = lowest_free_descriptor();
    EXPECT_EQ(maker.make(-1, SOCK_STREAM), -1) << maker.name << ": no such domain";
    EXPECT_EQ(errno, EAFNOSUPPORT) << maker.name;
    // The lowest free number is by definition not open, and stays so only if the failed make above
    // left nothing behind.
    EXPECT_EQ(maker.accept(free_before), -1) << maker.name << ": no such descriptor";
    EXPECT_EQ(errno, EBADF) << maker.name;
    EXPECT_EQ(lowest_free_descriptor(), free_before) << maker.name;
  }
}

// Each rename either moves the file or fails with EEXIST leaving both files as they were;
// none ever replaces one.
TEST(PortableSockets, ARenameIntoPlaceNeverReplacesAFile) {
  struct Renamer {
    const char* name;
    int (*rename)(const char*, const char*) noexcept;
  };
  const Renamer renamers[] = {
      {"the configured call", rename_without_replacing},
      {"the stand-in", rename_by_link},
      {"either", rename_into_place},
  };
  // A failed ASSERT inside this lambda returns from the lambda alone; the test itself carries on.
  auto make = [](const std::string& path, const char* text) {
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ::close(file);
  };
  auto text_at = [](const std::string& path) {
    char buffer[16] = {};
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::string("(none)");
    const ssize_t count = ::read(file, buffer, sizeof buffer);
    ::close(file);
    // A failed read gives -1, which is raised to 0 and yields an empty string, distinct from the
    // "(none)" of a file that cannot be opened.
    return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
  };
  ScratchDirectory scratch;
  const std::string from = scratch.path_of("from");
  const std::string to = scratch.path_of("to");
  for (const Renamer& renamer : renamers) {
    make(from, "moved");
    errno = 0;
    if (renamer.rename(from.c_str(), to.c_str()) != 0 && errno == ENOSYS) {
      ::unlink(from.c_str());
      continue;  // a system without the call
    }
    EXPECT_EQ(text_at(to), "moved") << renamer.name;
    EXPECT_EQ(text_at(from), "(none)") << renamer.name;

    make(from, "newcomer");
    // EEXIST is outside the errors that lead rename_into_place to its fallback or rename_by_link
    // to its plain rename, so both return at once with the files untouched.
    EXPECT_EQ(renamer.rename(from.c_str(), to.c_str()), -1) << renamer.name;
    EXPECT_EQ(errno, EEXIST) << renamer.name;
    EXPECT_EQ(text_at(to), "moved") << renamer.name;
    EXPECT_EQ(text_at(from), "newcomer") << renamer.name;
    ::unlink(from.c_str());
    ::unlink(to.c_str());
  }
  // A directory has no hard link: the stand-in renames it once nothing is at the path.
  const std::string directory = scratch.path_of("directory");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  // This relies on the loop having unlinked `to`: linkat refuses the directory, lstat then finds
  // nothing there, and the plain rename runs. A leftover file would give EEXIST instead.
  EXPECT_EQ(rename_by_link(directory.c_str(), to.c_str()), 0);
  struct stat status = {};
  EXPECT_TRUE(::lstat(to.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
  ::rmdir(to.c_str());
}

}  // namespace
}  // namespace tarvel::platform
