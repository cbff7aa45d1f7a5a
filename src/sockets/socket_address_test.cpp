/*
 * Checks how socket addresses are built from user text and how they are shown in failures. The
 * first two tests run tables of inputs through the factories, compare the outcome as text, then
 * copy the raw bytes out through get() and size() into the system's own structs to read back
 * family, port and address. The last test covers the display functions, which take the user's text
 * directly and need no valid address. No socket is opened.
 */
#include "sockets/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvel {
namespace {

// One byte of sun_path is kept for the terminator: 107 where the array has 108.
constexpr std::size_t k_longest_path = sizeof(sockaddr_un{}.sun_path) - 1;

// Folds success and failure into one string, so a single expected column serves both outcomes.
std::string refusal(const Result<SocketAddress, IoError>& address) {
  return address.ok() ? "accepted" : address.error().text();
}

TEST(SocketAddress, AUnixPathIsTakenAsBytesOrRefusedWithTheErrorTheSystemWouldGive) {
  const std::string longest(k_longest_path, 'p');
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  };
  // The NUL case passes its length, 3, because a string made from the bare literal would end at
  // "a" and be accepted.
  const Case cases[] = {
      {"absolute", "/run/service.sock", "accepted"},
      {"relative", "service.sock", "accepted"},
      {"the longest that fits", longest, "accepted"},
      {"one byte too long", longest + "p", IoError::from_os_error(ENAMETOOLONG).text()},
      {"empty", "", IoError::from_os_error(ENOENT).text()},
      {"with a NUL byte", std::string("a\0b", 3), "a socket path cannot hold a NUL byte"},
  };
  for (const Case& c : cases) {
    const Result<SocketAddress, IoError> address = SocketAddress::unix_path(c.path);
    ASSERT_EQ(refusal(address), c.expected) << c.name;
    if (!address.ok()) continue;
    EXPECT_EQ(address.value().family(), AF_UNIX) << c.name;
    sockaddr_un held{};
    // size() counts the terminator, so the longest path and its NUL exactly fill sun_path and the
    // copy stays within held.
    std::memcpy(&held, address.value().get(), address.value().size());
    EXPECT_EQ(std::string(held.sun_path), c.path) << c.name << ": the path, terminated";
  }
}

TEST(SocketAddress, ATcpHostIsANumericAddressAndNothingElse) {
  struct Case {
    const char* host;
    int family;  // 0: refused
    const char* canonical;
  };
  // inet_pton wants all four decimal parts, so "127.1" is refused. The last entry, 59 characters,
  // already fails the length check.
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"10.1.2.3", AF_INET, "10.1.2.3"},
      {"::1", AF_INET6, "::1"},
      {"0:0:0:0:0:0:0:1", AF_INET6, "::1"},
      {"::ffff:127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
      {"localhost", 0, nullptr},
      {"[::1]", 0, nullptr},
      {"127.0.0.1:80", 0, nullptr},
      {" 127.0.0.1", 0, nullptr},
      {"127.1", 0, nullptr},
      {"fe80::1%lo", 0, nullptr},
      {"", 0, nullptr},
      {"1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa:bbbb:cccc", 0, nullptr},
  };
  for (const Case& c : cases) {
    const Result<SocketAddress, IoError> address = SocketAddress::tcp(c.host, 8080);
    if (c.family == 0) {
      EXPECT_EQ(refusal(address), "not a numeric IPv4 or IPv6 address") << c.host;
      continue;
    }
    ASSERT_TRUE(address.ok()) << c.host << ": " << refusal(address);
    // Stops here on a mismatch, since the family decides which struct the bytes are read as.
    ASSERT_EQ(address.value().family(), c.family) << c.host;
    char text[INET6_ADDRSTRLEN] = {};
    if (c.family == AF_INET) {
      sockaddr_in held{};
      ASSERT_EQ(address.value().size(), sizeof held) << c.host;
      std::memcpy(&held, address.value().get(), sizeof held);
      EXPECT_EQ(ntohs(held.sin_port), 8080) << c.host;
      ASSERT_NE(::inet_ntop(AF_INET, &held.sin_addr, text, sizeof text), nullptr);
    } else {
      sockaddr_in6 held{};
      ASSERT_EQ(address.value().size(), sizeof held) << c.host;
      std::memcpy(&held, address.value().get(), sizeof held);
      EXPECT_EQ(ntohs(held.sin6_port), 8080) << c.host;
      ASSERT_NE(::inet_ntop(AF_INET6, &held.sin6_addr, text, sizeof text), nullptr);
    }
    // inet_ntop writes the shortest form, so "0:0:0:0:0:0:0:1" comes back as "::1".
    EXPECT_STREQ(text, c.canonical) << c.host;
  }
}

// A failure names the address as the user wrote it, never a normalised or filtered form that
// could name another socket.
TEST(SocketAddress, IsShownAsGivenWithEveryControlMadeVisible) {
  EXPECT_EQ(shown_unix_address("/run/a b.sock"), "/run/a b.sock");
  EXPECT_EQ(shown_unix_address("/run/\x1b[1mx"), "/run/\\x1b[1mx");
  EXPECT_EQ(shown_unix_address("rel\\ative"), "rel\\\\ative");
  EXPECT_EQ(shown_tcp_address("127.0.0.1", 80), "127.0.0.1:80");
  // The colon brings the brackets, and the host keeps its spelling instead of becoming "::1".
  EXPECT_EQ(shown_tcp_address("0:0::1", 65535), "[0:0::1]:65535");
  EXPECT_EQ(shown_tcp_address("local\nhost", 0), "local\\x0ahost:0");
}

}  // namespace
}  // namespace tarvel
