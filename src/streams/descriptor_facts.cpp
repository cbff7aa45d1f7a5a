#include "streams/descriptor_facts.h"

#include <fcntl.h>
#include <unistd.h>
// major() and minor() come from here on Linux and from <sys/types.h> elsewhere.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstddef>

#include "event_loop/system_calls.h"

namespace tarvel {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

StreamKind kind_of(const struct stat& status) noexcept {
  if (S_ISFIFO(status.st_mode)) return StreamKind::pipe;
  if (S_ISREG(status.st_mode)) return StreamKind::regular_file;
  return StreamKind::other;
}

bool would_block(int error) noexcept {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) return true;
#endif
  return error == EAGAIN;
}

bool opened_for(Descriptor descriptor, Direction direction) noexcept {
  const int flags = ::fcntl(descriptor.number, F_GETFL);
  if (flags < 0) return false;
#ifdef O_PATH
  if ((flags & O_PATH) != 0) return false;
#endif
  const int access = flags & O_ACCMODE;
  return access == O_RDWR || access == (direction == Direction::in ? O_RDONLY : O_WRONLY);
}

bool shared_description_is_non_blocking(Descriptor descriptor) noexcept {
  const int flags = ::fcntl(descriptor.number, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool reopens_to_itself(Descriptor descriptor, const struct stat& status) noexcept {
  if (S_ISFIFO(status.st_mode)) return true;
  if (!S_ISCHR(status.st_mode) || ::isatty(descriptor.number) == 0) return false;
  constexpr unsigned k_multiplexer_major = 5;
  constexpr unsigned k_multiplexer_minor = 2;
  return !(major(status.st_rdev) == k_multiplexer_major &&
           minor(status.st_rdev) == k_multiplexer_minor);
}

int reopen_non_blocking(Descriptor descriptor, Direction direction,
                        const struct stat& original) noexcept {
  // Spelled out by hand: the C library's formatted printing would bring its code and
  // locale data into memory for one number.
  char path[32] = "/proc/self/fd/";
  char digits[12];
  std::size_t count = 0;
  for (unsigned value = static_cast<unsigned>(descriptor.number); count == 0 || value != 0;
       value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  std::size_t at = sizeof "/proc/self/fd/" - 1;
  while (count > 0) path[at++] = digits[--count];
  path[at] = '\0';
  const int access = direction == Direction::in ? O_RDONLY : O_WRONLY;
  const int reopened = system_calls().open_file(path, access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (reopened < 0) return -1;
  struct stat seen = {};
  if (::fstat(reopened, &seen) != 0 || !same_file(seen, original)) {
    ::close(reopened);
    return -1;
  }
  return reopened;
}

}  // namespace tarvel
