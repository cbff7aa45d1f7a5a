#include "platform/socket_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
constexpr Maker k_makers[] = {
    {"the configured calls", make_socket, accept_socket},
    {"the stand-ins", make_socket_then_set_flags, accept_socket_then_set_flags},
};

TEST(PortableSockets, MadeAndAcceptedSocketsAreNonBlockingAndCloseOnExec) {
  ScratchDirectory scratch;
  for (const Maker& maker : k_makers) {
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

    const Fd client = testing::try_connect(path);
    ASSERT_TRUE(client.valid()) << maker.name << ": " << std::strerror(errno);
    const Fd accepted(maker.accept(listener.get()));
    ASSERT_TRUE(accepted.valid()) << maker.name << ": " << std::strerror(errno);
    EXPECT_TRUE(non_blocking_and_close_on_exec(accepted.get())) << maker.name;
    char byte = 0;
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
    EXPECT_EQ(maker.accept(free_before), -1) << maker.name << ": no such descriptor";
    EXPECT_EQ(errno, EBADF) << maker.name;
    EXPECT_EQ(lowest_free_descriptor(), free_before) << maker.name;
  }
}

}  // namespace
}  // namespace tarvel::platform
