// Listening on a Unix socket path, and accepting its connections through the loop.
//
// `UnixListener::listen` makes a new socket (non-blocking, close-on-exec), binds it to a
// name of its own beside the path (".tarvel-" and eight random characters, in the path's
// directory), listens with the system's largest backlog (SOMAXCONN), and only then gives it
// the path, by a rename that replaces nothing; nothing in it waits. So whoever finds the
// socket file at the path finds it served, and of listeners that start together on one path
// exactly one takes it: the others fail with EADDRINUSE. A socket file at the path that no
// listener serves any more (connecting to it is refused: whoever made it is gone) is stale;
// it is removed, as the end removes its own (below), and the rename tried again, and a file
// that cannot be removed fails the listen with the error of the call that removes it.
// Anything else there stays: a socket that a listener serves, whose connect succeeds or finds
// its backlog full, and a file of any other kind, a link to a socket among them; the listen
// then fails with EADDRINUSE. Telling the two apart costs one connect to the path, which a
// live listener sees as a connection closed at once. A directory whose name leaves no room
// in a socket address (108 bytes on Linux) for the private name beside the path binds at the
// path itself, where two listeners starting together may both find the stale file and both
// succeed.
//
// When the listener ends (it is closed, destroyed, or the command is cut short) it removes
// its socket file, and never a file that has taken its place: it renames the path to a
// private name beside it, removes what it finds there if that is the file it made (its
// device and inode, which no other file can take while its socket holds it), and puts
// anything else back by a rename that replaces nothing. Only if yet another file takes the
// path in that moment does the one put aside stay under its private name, kept.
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
#include "sockets/socket_address.h"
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
  // Removes the socket file if the path still names the one it made, and never what has taken
  // its place, then closes the socket.
  void close() noexcept;

 private:
  // Binds the socket, listens and takes the path: the error that stops it, if any.
  [[nodiscard]] std::optional<IoError> bind_and_listen(const SocketAddress& address);
  [[nodiscard]] std::optional<IoError> bind_in_place(const SocketAddress& address);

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
