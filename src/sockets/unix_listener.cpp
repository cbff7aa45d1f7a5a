#include "sockets/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "event_loop/fairness.h"
#include "event_loop/seeded_random.h"
#include "platform/socket_calls.h"
#include "signal/termination_signals.h"
#include "sockets/socket_address.h"
#include "streams/descriptor_facts.h"

namespace tarvel {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> socket_file_at(const std::string& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  return FileId{status.st_dev, status.st_ino};
}

// The socket file at the path, if no listener serves it: a connect to it is refused. A
// connect that succeeds or finds the backlog full reached a listener, and anything but a
// socket file is not ours to remove. The file is named by what it was both before and after
// the connect, so that what is removed is the file the connect found stale.
std::optional<FileId> stale_socket_file(const SocketAddress& address, const std::string& path) {
  const std::optional<FileId> before = socket_file_at(path);
  if (!before) return std::nullopt;
  const OwnedDescriptor probe(platform::make_socket(AF_UNIX, SOCK_STREAM), nullptr);
  if (!probe.is_open()) return std::nullopt;
  if (::connect(probe.descriptor().number, address.get(), address.size()) == 0 ||
      errno != ECONNREFUSED) {
    return std::nullopt;
  }
  return socket_file_at(path) == before ? before : std::nullopt;
}

// A name beside `path`, in its directory, that nothing uses yet as far as chance goes:
// ".tarvel-" and eight random characters, or only the eight when `most` (a socket address's
// room) leaves no space for the prefix; none when it leaves no space for those either.
std::optional<std::string> name_beside(const std::string& path, std::size_t most) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  constexpr std::string_view prefix = ".tarvel-";
  constexpr std::size_t k_random = 8;
  if (directory.size() + 1 + k_random > most) return std::nullopt;
  constexpr std::string_view k_letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  // Seeded afresh from the kernel's pool (or the clock and the process) for each name: a
  // clash only costs another try.
  SeededRandom random;
  std::string name = directory;
  name += directory.size() + prefix.size() + k_random <= most ? prefix : ".";
  for (std::size_t i = 0; i < k_random; ++i) {
    name += k_letters[random.index_below(static_cast<std::uint32_t>(k_letters.size()))];
  }
  return name;
}

// The largest path a socket address holds.
constexpr std::size_t k_socket_path_most = sizeof(sockaddr_un::sun_path) - 1;

// Removes the file at `path` if it is `file`, and never another that took its place: the path
// is first renamed to a name of its own, where nothing can replace it, and what is found there
// is removed if it is `file`, else put back, by a rename that replaces nothing. Only when
// something else has taken the path in that moment too does the file put aside stay under
// its new name beside it, kept rather than lost. 0 once the path no longer names `file`
// (nothing there, or another file), or -1 with the rename's errno.
int remove_if_still(const std::string& path, const FileId& file) {
  for (int tries = 0; tries < 4; ++tries) {
    const std::optional<std::string> aside = name_beside(path, std::string::npos);
    if (!aside) return 0;
    int moved = platform::rename_without_replacing(path.c_str(), aside->c_str());
    if (moved != 0 && (errno == ENOSYS || errno == EINVAL)) {
      // The name is new and random: a plain rename meets nothing there.
      moved = ::rename(path.c_str(), aside->c_str());
    }
    if (moved != 0) {
      if (errno == EEXIST) continue;  // the random name was taken after all
      return errno == ENOENT ? 0 : -1;
    }
    if (socket_file_at(*aside) == file) {
      (void)::unlink(aside->c_str());
    } else {
      (void)platform::rename_into_place(aside->c_str(), path.c_str());
    }
    return 0;
  }
  return 0;
}

int bind_to(const OwnedDescriptor& socket, const SocketAddress& address) {
  return ::bind(socket.descriptor().number, address.get(), address.size());
}

// The tries at a path that keeps gaining stale socket files before a listen gives it up.
constexpr int k_tries = 4;

}  // namespace

Result<UnixListener, SocketError> UnixListener::listen(StreamTable& streams,
                                                       std::string_view path) {
  std::string shown = shown_unix_address(path);
  auto failed = [&shown](IoError error) {
    return Err{SocketError::shown_as("listen on", shown, error)};
  };
  Result<SocketAddress, IoError> address = SocketAddress::unix_path(path);
  if (!address.ok()) return failed(address.error());
  OwnedDescriptor socket(platform::make_socket(AF_UNIX, SOCK_STREAM), nullptr);
  if (!socket.is_open()) return failed(IoError::last_os_error());
  // The socket file must not outlive a signal that comes before the watcher's first turn.
  (void)catch_termination_signals();
  UnixListener listener(streams, std::move(socket), std::string(path), shown);
  if (const std::optional<IoError> error = listener.bind_and_listen(address.value())) {
    return failed(*error);
  }
  return listener;
}

std::optional<IoError> UnixListener::bind_and_listen(const SocketAddress& address) {
  const int number = socket_.descriptor().number;
  // The socket is bound and listening under a name of its own before it takes the path, by
  // a rename that replaces nothing: whoever finds it there finds it served, and of two
  // listeners that start at once on one path exactly one takes it.
  std::optional<std::string> own;
  for (int tries = 0; tries < k_tries && !own; ++tries) {
    own = name_beside(path_, k_socket_path_most);
    if (!own) break;
    Result<SocketAddress, IoError> own_address = SocketAddress::unix_path(*own);
    if (!own_address.ok()) return own_address.error();
    if (bind_to(socket_, own_address.value()) != 0) {
      if (errno != EADDRINUSE) return IoError::last_os_error();
      own.reset();
    }
  }
  if (!own) return bind_in_place(address);
  made_ = socket_file_at(*own);
  if (::listen(number, SOMAXCONN) != 0) {
    const IoError error = IoError::last_os_error();
    (void)::unlink(own->c_str());
    made_.reset();
    return error;
  }
  for (int tries = 0; tries < k_tries; ++tries) {
    if (platform::rename_into_place(own->c_str(), path_.c_str()) == 0) return std::nullopt;
    int error = errno;
    if (error == EEXIST) {
      const std::optional<FileId> stale = stale_socket_file(address, path_);
      // What stops the listen then is the file that cannot be removed, and why.
      if (stale && remove_if_still(path_, *stale) == 0) continue;
      error = stale ? errno : EADDRINUSE;
    }
    (void)::unlink(own->c_str());
    made_.reset();
    return IoError::from_os_error(error);
  }
  (void)::unlink(own->c_str());
  made_.reset();
  return IoError::from_os_error(EADDRINUSE);
}

std::optional<IoError> UnixListener::bind_in_place(const SocketAddress& address) {
  // A directory whose name leaves no room for another beside the path in a socket address:
  // the socket is bound at the path itself. A stale file is removed as above, but two
  // listeners that start at once there may both find it stale, and both succeed.
  if (bind_to(socket_, address) != 0) {
    const int error = errno;
    const std::optional<FileId> stale =
        error == EADDRINUSE ? stale_socket_file(address, path_) : std::nullopt;
    if (!stale) return IoError::from_os_error(error);
    if (remove_if_still(path_, *stale) != 0) return IoError::last_os_error();
    if (bind_to(socket_, address) != 0) return IoError::last_os_error();
  }
  made_ = socket_file_at(path_);
  if (::listen(socket_.descriptor().number, SOMAXCONN) != 0) return IoError::last_os_error();
  return std::nullopt;
}

UnixListener& UnixListener::operator=(UnixListener&& other) noexcept {
  if (this != &other) {
    close();
    streams_ = other.streams_;
    socket_ = std::move(other.socket_);
    path_ = std::move(other.path_);
    shown_ = std::move(other.shown_);
    made_ = std::exchange(other.made_, std::nullopt);
  }
  return *this;
}

void UnixListener::close() noexcept {
  if (!socket_.is_open()) return;
  // A look first, so that a path another has taken over is not disturbed even for a moment;
  // the removal itself never takes what replaced the file after the look.
  if (made_ && socket_file_at(path_) == made_) (void)remove_if_still(path_, *made_);
  made_.reset();
  socket_.close();
}

Poll<Accept::Output> Accept::poll(Context& cx) {
  if (readable_) {
    if (!readable_->poll(cx)) return std::nullopt;
    readable_.reset();
  } else if (Fairness::yields(cx)) {
    return std::nullopt;
  }
  for (;;) {
    const int accepted = platform::accept_socket(listener_.number);
    if (accepted >= 0) {
      Fairness::count(cx);
      source_.reset();
      return Output(streams_->adopt(accepted));
    }
    const int error = errno;
    // Taken back by its peer before it was accepted: the next one may be waiting already.
    if (error == EINTR || error == ECONNABORTED) continue;
    if (!would_block(error)) {
      Fairness::count(cx);
      return failed(IoError::from_os_error(error));
    }
    if (source_) {
      source_->clear(Interest::readable);
    } else {
      Result<IoSource, IoError> watched = IoSource::watch_now(cx, listener_);
      if (!watched.ok()) return failed(watched.error());
      source_.emplace(std::move(watched).value());
    }
    readable_.emplace(source_->readable());
    if (!readable_->poll(cx)) return std::nullopt;
    readable_.reset();
  }
}

Accept::Output Accept::failed(IoError error) {
  readable_.reset();
  source_.reset();
  return Err{SocketError::shown_as("accept on", shown_, error)};
}

}  // namespace tarvel
