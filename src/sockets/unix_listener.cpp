#include "sockets/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "event_loop/fairness.h"
#include "platform/socket_calls.h"
#include "signal/termination_signals.h"
#include "sockets/socket_address.h"
#include "streams/descriptor_facts.h"

namespace tarvel {
namespace {

// Whether the socket file at the address is one that no listener serves: a connect to it is
// refused. A connect that succeeds or finds the backlog full reached a listener, and
// anything but a socket file is not ours to remove.
bool is_stale(const SocketAddress& address, const std::string& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  const OwnedDescriptor probe(platform::make_socket(AF_UNIX, SOCK_STREAM), nullptr);
  if (!probe.is_open()) return false;
  return ::connect(probe.descriptor().number, address.get(), address.size()) != 0 &&
         errno == ECONNREFUSED;
}

int bind_to(const OwnedDescriptor& socket, const SocketAddress& address) {
  return ::bind(socket.descriptor().number, address.get(), address.size());
}

}  // namespace

Result<UnixListener, SocketError> UnixListener::listen(StreamTable& streams,
                                                       std::string_view path) {
  std::string shown = shown_unix_address(path);
  auto failed = [&shown](IoError error) {
    return Err{SocketError(error, "could not listen on '" + shown + "'")};
  };
  Result<SocketAddress, IoError> address = SocketAddress::unix_path(path);
  if (!address.ok()) return failed(address.error());
  OwnedDescriptor socket(platform::make_socket(AF_UNIX, SOCK_STREAM), nullptr);
  if (!socket.is_open()) return failed(IoError::last_os_error());
  std::string path_text(path);
  // The socket file must not outlive a signal that comes before the watcher's first turn.
  (void)catch_termination_signals();
  if (bind_to(socket, address.value()) != 0) {
    const int error = errno;
    if (error != EADDRINUSE || !is_stale(address.value(), path_text)) {
      return failed(IoError::from_os_error(error));
    }
    // What stops the listen then is the file that cannot be removed, and why.
    if (::unlink(path_text.c_str()) != 0 && errno != ENOENT) {
      return failed(IoError::last_os_error());
    }
    if (bind_to(socket, address.value()) != 0) return failed(IoError::last_os_error());
  }
  UnixListener listener(streams, std::move(socket), std::move(path_text), std::move(shown));
  struct stat status = {};
  if (::lstat(listener.path_.c_str(), &status) == 0) {
    listener.made_.emplace(status.st_dev, status.st_ino);
  }
  if (::listen(listener.socket_.descriptor().number, SOMAXCONN) != 0) {
    IoError error = IoError::last_os_error();
    return Err{SocketError(error, "could not listen on '" + listener.shown_ + "'")};
  }
  return listener;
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
  struct stat status = {};
  if (made_ && ::lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
      status.st_dev == made_->first && status.st_ino == made_->second) {
    (void)::unlink(path_.c_str());
  }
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
  return Err{SocketError(error, "could not accept on '" + shown_ + "'")};
}

}  // namespace tarvel
