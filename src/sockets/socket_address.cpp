#include "sockets/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "text/escaped.h"

namespace tarvel {

Result<SocketAddress, IoError> SocketAddress::unix_path(std::string_view path) {
  if (path.empty()) return Err{IoError::from_os_error(ENOENT)};
  if (path.find('\0') != std::string_view::npos) {
    return Err{IoError::fixed("a socket path cannot hold a NUL byte")};
  }
  sockaddr_un unix_address{};
  // The path is terminated within sun_path, which every system reads the same way.
  if (path.size() >= sizeof unix_address.sun_path) {
    return Err{IoError::from_os_error(ENAMETOOLONG)};
  }
  unix_address.sun_family = AF_UNIX;
  std::memcpy(unix_address.sun_path, path.data(), path.size());
  SocketAddress address = holding(unix_address);
  // Up to the terminating NUL: what bind(2) names the socket file by on every system.
  address.size_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

Result<SocketAddress, IoError> SocketAddress::tcp(std::string_view host, std::uint16_t port) {
  // inet_pton reads up to a NUL, so a host with one, or longer than any address, is refused
  // before it is copied.
  constexpr std::size_t k_longest_host = INET6_ADDRSTRLEN;
  const IoError not_numeric = IoError::fixed("not a numeric IPv4 or IPv6 address");
  if (host.size() >= k_longest_host || host.find('\0') != std::string_view::npos) {
    return Err{not_numeric};
  }
  char text[k_longest_host] = {};
  std::memcpy(text, host.data(), host.size());

  sockaddr_in v4{};
  if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    return holding(v4);
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    return holding(v6);
  }
  return Err{not_numeric};
}

std::string shown_unix_address(std::string_view path) { return text::escape_controls(path); }

std::string shown_tcp_address(std::string_view host, std::uint16_t port) {
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string shown = bracketed ? "[" : "";
  shown += text::escape_controls(host);
  if (bracketed) shown += ']';
  shown += ':';
  shown += std::to_string(port);
  return shown;
}

}  // namespace tarvel
