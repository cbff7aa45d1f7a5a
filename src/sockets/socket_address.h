// Where a socket connects or listens: a Unix stream socket's path, or a numeric IPv4 or IPv6
// address and a port, and how a failure names what the user gave.
//
// Nothing here looks a name up: a host is an address written out ("127.0.0.1", "::1"), read
// by inet_pton, so no call waits on a resolver. An address is a plain value, made at once.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/result.h"

namespace tarvel {

class SocketAddress {
 public:
  // A Unix socket's path, as bytes, relative to the working directory unless it starts with
  // "/". Fails with ENOENT for the empty path (as open(2) would), ENAMETOOLONG for one too
  // long for a socket address (107 bytes on Linux, 103 on most others), and a fixed error for
  // one that holds a NUL byte, which would name another path.
  [[nodiscard]] static Result<SocketAddress, IoError> unix_path(std::string_view path);
  // A numeric IPv4 address in dotted form or an IPv6 address in its text form, without
  // brackets or a zone, and a port; a fixed error for anything else (a name among it).
  [[nodiscard]] static Result<SocketAddress, IoError> tcp(std::string_view host,
                                                          std::uint16_t port);

  [[nodiscard]] int family() const noexcept { return storage_.ss_family; }
  [[nodiscard]] const sockaddr* get() const noexcept {
    return reinterpret_cast<const sockaddr*>(&storage_);  // NOLINT: the sockets API's own cast
  }
  [[nodiscard]] socklen_t size() const noexcept { return size_; }

 private:
  SocketAddress() = default;
  template <class Address>
  [[nodiscard]] static SocketAddress holding(const Address& address) noexcept {
    static_assert(sizeof address <= sizeof(sockaddr_storage));
    SocketAddress held;
    std::memcpy(&held.storage_, &address, sizeof address);
    held.size_ = sizeof address;
    return held;
  }

  sockaddr_storage storage_{};
  socklen_t size_ = 0;
};

// The address as a failure names it, byte for byte what the user gave (text/escaped.h): the
// path; HOST:PORT, or [HOST]:PORT for a host with a colon in it (IPv6).
[[nodiscard]] std::string shown_unix_address(std::string_view path);
[[nodiscard]] std::string shown_tcp_address(std::string_view host, std::uint16_t port);

}  // namespace tarvel
