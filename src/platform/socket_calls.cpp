#include "platform/socket_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

int rename_without_replacing([[maybe_unused]] const char* from,
                             [[maybe_unused]] const char* to) noexcept {
#ifdef TARVEL_HAVE_RENAME_NOREPLACE
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
  errno = ENOSYS;
  return -1;
#endif
}

int rename_by_link(const char* from, const char* to) noexcept {
  if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
    // Should this fail, the file has both names, which loses nothing.
    (void)::unlink(from);
    return 0;
  }
  // EPERM: a directory, a file system without hard links, or another user's file under
  // protected links; EMLINK: a file with all the links it may have.
  if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) return -1;
  struct stat status = {};
  if (::lstat(to, &status) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int rename_into_place(const char* from, const char* to) noexcept {
  if (rename_without_replacing(from, to) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  return rename_by_link(from, to);
}

}  // namespace tarvel::platform
