// Sockets for tests, made by hand so that a test chooses what the code under test meets: a
// listener with the backlog it asks for that accepts only when told, a backlog filled to the
// brim, and a port nobody listens on. Socket paths go in a ScratchDirectory.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/socket_calls.h"
#include "support/descriptor.h"
#include "support/scratch_directory.h"

namespace tarvel::testing {

[[noreturn]] inline void fail_with_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

inline sockaddr_un unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// Every socket here is made non-blocking and close-on-exec (platform/socket_calls.h), so no
// child holds one and no call on one waits but a poll with a bound.

// A socket file at `path` with a listener that accepts only when the test calls accept(2).
inline Fd listen_on(const std::string& path, int backlog) {
  Fd listener(platform::make_socket(AF_UNIX, SOCK_STREAM));
  if (!listener.valid()) fail_with_errno("socket");
  const sockaddr_un address = unix_address(path);
  // NOLINTNEXTLINE: the sockets API's own cast
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail_with_errno("bind " + path);
  }
  if (::listen(listener.get(), backlog) != 0) fail_with_errno("listen");
  return listener;
}

// One connect to `path` that cannot wait: the socket, or none with errno set.
inline Fd try_connect(const std::string& path) {
  Fd client(platform::make_socket(AF_UNIX, SOCK_STREAM));
  if (!client.valid()) fail_with_errno("socket");
  const sockaddr_un address = unix_address(path);
  // NOLINTNEXTLINE: the sockets API's own cast
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return client;
}

// Connects until the listener at `path` refuses for a full backlog (EAGAIN), and keeps the
// connections it made, which hold the backlog full until they are accepted.
inline std::vector<Fd> fill_backlog(const std::string& path) {
  std::vector<Fd> queued;
  for (;;) {
    Fd client = try_connect(path);
    if (!client.valid()) {
      if (errno == EAGAIN) return queued;
      fail_with_errno("connect " + path);
    }
    queued.push_back(std::move(client));
    if (queued.size() > 4096) throw std::runtime_error("the backlog never filled");
  }
}

// A listener that takes nothing, its backlog filled by connections the test holds, so that a
// connect to it is refused with EAGAIN until the test accepts them.
struct FullBacklog {
  explicit FullBacklog(const std::string& at) : path(at) {}

  std::string path;
  Fd listener = listen_on(path, 0);
  std::vector<Fd> queued = fill_backlog(path);
};

// Accepts one connection, waiting for it at most `milliseconds`; none when nothing came.
inline Fd accept_within(const Fd& listener, int milliseconds) {
  pollfd ready{listener.get(), POLLIN, 0};
  if (::poll(&ready, 1, milliseconds) != 1) return Fd();
  return Fd(platform::accept_socket(listener.get()));
}

// Reads until the peer ends its side, waiting at most `milliseconds` for each part.
inline std::string read_until_end(const Fd& socket, int milliseconds) {
  std::string got;
  char bytes[4096];
  for (;;) {
    pollfd ready{socket.get(), POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) != 1) throw std::runtime_error("no end within the time");
    const ssize_t count = ::recv(socket.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) fail_with_errno("recv");
    if (count == 0) return got;
    got.append(bytes, static_cast<std::size_t>(count));
  }
}

// A TCP port on the loopback address of `family` that is bound but not listening, so a connect
// to it is refused; the socket holds the port for as long as it lives. Invalid where the system
// has no such loopback (IPv6 turned off).
struct ClosedPort {
  Fd holder;
  std::uint16_t port = 0;
};
inline ClosedPort closed_port(int family) {
  ClosedPort closed{Fd(platform::make_socket(family, SOCK_STREAM)), 0};
  if (!closed.holder.valid()) return {};
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);  // NOLINT: the sockets API's own cast
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);  // NOLINT: the sockets API's own cast
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    size = sizeof *v6;
  }
  auto* address = reinterpret_cast<sockaddr*>(&storage);  // NOLINT: the sockets API's own cast
  if (::bind(closed.holder.get(), address, size) != 0 ||
      ::getsockname(closed.holder.get(), address, &size) != 0) {
    return {};
  }
  closed.port =
      ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port      // NOLINT
                              : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);  // NOLINT
  return closed;
}

// The same, listening with the given backlog.
inline ClosedPort listening_port(int family, int backlog) {
  ClosedPort bound = closed_port(family);
  if (bound.holder.valid() && ::listen(bound.holder.get(), backlog) != 0) return {};
  return bound;
}

// What every socket the program makes must be: non-blocking, so that no call on it waits, and
// close-on-exec, so that no child holds it.
inline bool non_blocking_and_close_on_exec(int descriptor) {
  return (::fcntl(descriptor, F_GETFL) & O_NONBLOCK) != 0 &&
         (::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0;
}

// The number the next descriptor made would get; a test that sees it unchanged after an
// operation knows that the operation left nothing open.
inline int lowest_free_descriptor() {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0) fail_with_errno("open /dev/null");
  ::close(probe);
  return probe;
}

}  // namespace tarvel::testing
