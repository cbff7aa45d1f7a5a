// Listening on a Unix socket path, and accepting its connections through the loop.
//
// `UnixListener::listen` binds a new socket (non-blocking, close-on-exec) to the path and
// listens with the system's largest backlog (SOMAXCONN); nothing in it waits. A socket file
// at the path that no listener serves any more (connecting to it is refused: whoever made it
// is gone) is stale; it is removed and the bind tried once more, and a file that cannot be
// removed fails the listen with unlink's error. Anything else there stays: a socket that a
// listener serves, whose connect succeeds or finds its backlog full, and a file of any other
// kind, a link to a socket among them; the listen then fails with bind's EADDRINUSE. Telling
// the two apart costs one connect to the path, which a live listener sees as a connection
// closed at once. When the listener ends (it is closed, destroyed, or the command is cut
// short) it removes the socket file, if the path still names the one it made, so that it
// leaves nothing behind.
//
// `accept()` gives the operation a command awaits for the next connection: a socket the
// command owns, adopted by its streams like a connected one (connect.h), or the error. It
// tries accept(2) at once, then waits for readability through the reactor; a connection
// aborted before it was taken is skipped, and an accept that completes at once counts against
// the loop's fairness budget. Destroying it while it waits ends its wait and takes nothing.
// Failures are named "could not listen on 'PATH'" and "could not accept on 'PATH'"
// (socket_error.h). The listener must outlive its accepts, and the streams the listener and
// what it gives.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/io_source.h"
#include "io/result.h"
#include "sockets/socket_error.h"
#include "streams/owned_descriptor.h"
#include "streams/stream_table.h"

namespace tarvel {

class Accept {
 public:
  using Output = Result<OwnedDescriptor, SocketError>;

  // `shown` is the listener's path as its failure names it.
  Accept(StreamTable& streams, Descriptor listener, std::string shown)
      : streams_(&streams), listener_(listener), shown_(std::move(shown)) {}

  Poll<Output> poll(Context& cx);

 private:
  [[nodiscard]] Output failed(IoError error);

  StreamTable* streams_;
  Descriptor listener_;
  std::string shown_;
  std::optional<IoSource> source_;
  std::optional<IoSource::Wait> readable_;
};

class UnixListener {
 public:
  [[nodiscard]] static Result<UnixListener, SocketError> listen(StreamTable& streams,
                                                                std::string_view path);

  UnixListener(UnixListener&& other) noexcept = default;
  UnixListener& operator=(UnixListener&& other) noexcept;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;
  ~UnixListener() { close(); }

  // The next connection; `co_await` it.
  [[nodiscard]] Accept accept() const { return {*streams_, socket_.descriptor(), shown_}; }

  [[nodiscard]] Descriptor descriptor() const noexcept { return socket_.descriptor(); }
  // Removes the socket file if the path still names the one it made, then closes the socket.
  void close() noexcept;

 private:
  UnixListener(StreamTable& streams, OwnedDescriptor socket, std::string path, std::string shown)
      : streams_(&streams),
        socket_(std::move(socket)),
        path_(std::move(path)),
        shown_(std::move(shown)) {}

  StreamTable* streams_;
  OwnedDescriptor socket_;
  std::string path_;
  std::string shown_;
  // The socket file it made, told apart from one made at the same path later.
  std::optional<std::pair<dev_t, ino_t>> made_;
};

}  // namespace tarvel
