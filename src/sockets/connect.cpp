#include "sockets/connect.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "event_loop/fairness.h"
#include "platform/socket_calls.h"
#include "streams/descriptor_facts.h"

namespace tarvel {

Poll<Connect::Output> Connect::poll(Context& cx) {
  if (!address_.ok()) return failed(address_.error());
  if (writable_) {
    if (!writable_->poll(cx)) return std::nullopt;
    writable_.reset();
    return outcome_in_background();
  }
  if (retry_) {
    if (!retry_->poll(cx)) return std::nullopt;
    retry_.reset();
  }
  return attempt(cx);
}

Poll<Connect::Output> Connect::attempt(Context& cx) {
  if (Fairness::yields(cx)) return std::nullopt;
  const SocketAddress& address = address_.value();
  if (!socket_.is_open()) {
    const int made = platform::make_socket(address.family(), SOCK_STREAM);
    if (made < 0) return failed(IoError::last_os_error());
    // No stream may see it before it is connected and adopted.
    socket_ = OwnedDescriptor(made, nullptr);
  }
  for (;;) {
    if (::connect(socket_.descriptor().number, address.get(), address.size()) == 0) {
      Fairness::count(cx);
      return connected();
    }
    const int error = errno;
    // A non-blocking connect that a signal interrupts goes on in the background, as one
    // that answers EINPROGRESS does; trying it again would only say EALREADY.
    if (error == EINPROGRESS || error == EINTR) {
      if (!source_) {
        Result<IoSource, IoError> watched = IoSource::watch_now(cx, socket_.descriptor());
        if (!watched.ok()) return failed(watched.error());
        source_.emplace(std::move(watched).value());
      }
      writable_.emplace(source_->writable());
      if (!writable_->poll(cx)) return std::nullopt;
      writable_.reset();
      return outcome_in_background();
    }
    Fairness::count(cx);
    // The same socket is tried again: a Unix connect refused for a full backlog leaves it
    // unconnected.
    if (!would_block(error) || address.family() != AF_UNIX) {
      return failed(IoError::from_os_error(error));
    }
    retry_.emplace(backoff_.next());
    if (!retry_->poll(cx)) return std::nullopt;
    retry_.reset();
  }
}

Connect::Output Connect::outcome_in_background() {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket_.descriptor().number, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return failed(IoError::last_os_error());
  }
  if (error != 0) return failed(IoError::from_os_error(error));
  return connected();
}

Connect::Output Connect::connected() {
  // The streams watch it through registrations of their own.
  source_.reset();
  return streams_->adopt(socket_.release());
}

Connect::Output Connect::failed(IoError error) {
  writable_.reset();
  source_.reset();
  socket_.close();
  return Err{SocketError::shown_as("connect to", shown_, error)};
}

}  // namespace tarvel
