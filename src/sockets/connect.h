// Connecting to a stream socket through the loop: a Unix socket by its path, or TCP at a
// numeric address and port (socket_address.h).
//
// The socket is the program's own, made non-blocking and close-on-exec
// (platform/socket_calls.h), so no call on it waits. connect(2) completes at once (a Unix
// socket, mostly) or goes on in the background (EINPROGRESS, TCP): the operation then waits
// through the reactor for the socket to become writable and takes the outcome from
// SO_ERROR. A Unix listener whose backlog is full answers EAGAIN, and no readiness tells
// when it has room again, so that connect is tried again on the loop's timers, after 1 ms,
// then twice the last wait, at most 50 ms apart (event_loop/retry_backoff.h), without a
// limit of its own: the command's deadline (with_timeout) or a termination signal ends the
// wait. On TCP, EAGAIN means no local port was free, and is the error.
//
// Completes with the connected socket, owned by the command and adopted by its streams
// (streams/owned_descriptor.h): reads and writes on it wait on EAGAIN through the loop, a
// write included. Or with the error, named "could not connect to 'ADDRESS'"
// (socket_error.h): the address's own, or that of socket(2), connect(2), SO_ERROR or the
// reactor. Destroying the operation while it waits closes the socket it made and ends its
// wait or its timer. A try that completes at once (connected or refused) counts against the
// loop's fairness budget, so a command that keeps trying still lets a signal in. The
// streams must outlive the operation and the socket it gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "event_loop/context.h"
#include "event_loop/io_source.h"
#include "event_loop/retry_backoff.h"
#include "event_loop/timers.h"
#include "io/result.h"
#include "sockets/socket_address.h"
#include "sockets/socket_error.h"
#include "streams/owned_descriptor.h"
#include "streams/stream_table.h"

namespace tarvel {

class Connect {
 public:
  // A full backlog usually drains within milliseconds.
  static constexpr std::chrono::milliseconds k_first_retry{1};
  static constexpr std::chrono::milliseconds k_longest_retry{50};

  using Output = Result<OwnedDescriptor, SocketError>;

  [[nodiscard]] static Connect unix_path(StreamTable& streams, std::string_view path) {
    return {streams, SocketAddress::unix_path(path), shown_unix_address(path)};
  }
  [[nodiscard]] static Connect tcp(StreamTable& streams, std::string_view host,
                                   std::uint16_t port) {
    return {streams, SocketAddress::tcp(host, port), shown_tcp_address(host, port)};
  }

  Poll<Output> poll(Context& cx);

 private:
  Connect(StreamTable& streams, Result<SocketAddress, IoError> address, std::string shown)
      : streams_(&streams), address_(address), shown_(std::move(shown)) {}

  // Tries until the socket is connected, refused, or has to wait.
  [[nodiscard]] Poll<Output> attempt(Context& cx);
  // Once the socket became writable after EINPROGRESS: what SO_ERROR says.
  [[nodiscard]] Output outcome_in_background();
  [[nodiscard]] Output connected();
  [[nodiscard]] Output failed(IoError error);

  StreamTable* streams_;
  Result<SocketAddress, IoError> address_;
  std::string shown_;  // the address as the failure names it
  RetryBackoff backoff_{k_first_retry, k_longest_retry};
  // Before what watches it, so that it closes last.
  OwnedDescriptor socket_;
  std::optional<IoSource> source_;
  std::optional<IoSource::Wait> writable_;  // while connect(2) goes on in the background
  std::optional<Sleep> retry_;              // while a Unix listener's backlog is full
};

}  // namespace tarvel
