#include "platform/socket_calls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/portable_calls.h"

namespace tarvel::platform {
namespace {

// Makes a new descriptor non-blocking and close-on-exec, or closes it: the descriptor, or -1
// with the failing call's errno.
int with_flags_or_closed(int descriptor) noexcept {
  if (descriptor < 0) return -1;
  if (!add_descriptor_flags(descriptor, O_CLOEXEC | O_NONBLOCK)) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

}  // namespace

int make_socket_then_set_flags(int domain, int type) noexcept {
  return with_flags_or_closed(::socket(domain, type, 0));
}

int make_socket(int domain, int type) noexcept {
#ifdef TARVEL_HAVE_SOCKET_FLAGS
  return ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
  return make_socket_then_set_flags(domain, type);
#endif
}

int accept_socket_then_set_flags(int listener) noexcept {
  return with_flags_or_closed(::accept(listener, nullptr, nullptr));
}

int accept_socket(int listener) noexcept {
#ifdef TARVEL_HAVE_ACCEPT4
  return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
  return accept_socket_then_set_flags(listener);
#endif
}

}  // namespace tarvel::platform
