/*
 * Answers, from fstat results, fcntl flags and terminal queries, how calls on a descriptor can
 * avoid waiting, and keeps no state between calls. Several functions take a stat the caller has
 * already made, which must describe the same descriptor. Reopening opens the descriptor's path,
 * checks that the result is the same file, then places its offset, and closes what it opened when
 * a check fails.
 */
#include "streams/descriptor_facts.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "event_loop/system_calls.h"
#include "platform/portable_calls.h"

namespace tarvel {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  const bool device = S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode);
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && (!device || a.st_rdev == b.st_rdev);
}

// /proc/self/fd/N, spelled out by hand: the C library's formatted printing would bring its
// code and locale data into memory for one number.
std::array<char, 32> descriptor_path(Descriptor descriptor) {
  // Zero-filled, so the text ends in a null: the prefix takes 14 characters and a 32-bit number at
  // most 10, which fits in 32.
  std::array<char, 32> path{};
  constexpr std::string_view prefix = "/proc/self/fd/";
  std::copy(prefix.begin(), prefix.end(), path.begin());
  char digits[12];
  std::size_t count = 0;
  // `count == 0` lets descriptor 0 yield a digit. For 42 the digits come out as 2, 4 and are
  // copied back in reverse.
  for (unsigned value = static_cast<unsigned>(descriptor.number); count == 0 || value != 0;
       value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  std::size_t at = prefix.size();
  while (count > 0) path[at++] = digits[--count];
  return path;
}

// A regular file's new description starts at offset 0; the reads through it go on from where
// the original's stood. Anything else has no offset that matters.
bool at_same_offset(Descriptor original, Descriptor reopened, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return true;
  const off_t offset = ::lseek(original.number, 0, SEEK_CUR);
  // At 0, or when lseek fails, nothing is moved; with the original at 4096, the new description
  // has to land on exactly 4096.
  return offset <= 0 || ::lseek(reopened.number, offset, SEEK_SET) == offset;
}

}  // namespace

StreamKind kind_of(const struct stat& status) noexcept {
  if (S_ISFIFO(status.st_mode)) return StreamKind::Pipe;
  if (S_ISREG(status.st_mode)) return StreamKind::RegularFile;
  return StreamKind::Other;
}

bool would_block(int error) noexcept {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) return true;
#endif
  return error == EAGAIN;
}

std::uint8_t opened_directions(Descriptor descriptor) noexcept {
  const int flags = ::fcntl(descriptor.number, F_GETFL);
  if (flags < 0) return 0;
#ifdef O_PATH
  // Asked before the access mode, because O_RDONLY is 0 and a path handle would pass for one
  // opened to read.
  if ((flags & O_PATH) != 0) return 0;
#endif
  switch (flags & O_ACCMODE) {
    case O_RDWR:
      return k_opened_in | k_opened_out;
    case O_RDONLY:
      return k_opened_in;
    case O_WRONLY:
      return k_opened_out;
    default:
      return 0;
  }
}

bool shared_description_is_non_blocking(Descriptor descriptor) noexcept {
  const int flags = ::fcntl(descriptor.number, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

bool reopens_to_itself(Descriptor descriptor, const struct stat& status) noexcept {
  if (S_ISFIFO(status.st_mode) || S_ISREG(status.st_mode)) return true;
  return S_ISCHR(status.st_mode) && ::isatty(descriptor.number) != 0 &&
         ::ptsname(descriptor.number) == nullptr;
}

int reopen_non_blocking(Descriptor descriptor, Direction direction,
                        const struct stat& original) noexcept {
  const int access = direction == Direction::In ? O_RDONLY : O_WRONLY;
  const int flags = access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // A non-blocking open of a FIFO for writing fails while it has no reader; the result is then -1.
  int reopened = system_calls().open_file(descriptor_path(descriptor).data(), flags);
  if (reopened < 0 && S_ISCHR(original.st_mode)) {
    // No /proc: a terminal has a name of its own.
    std::array<char, 256> name{};
    if (platform::terminal_name(descriptor.number, name.data(), name.size())) {
      reopened = system_calls().open_file(name.data(), flags);
    }
  }
  if (reopened < 0) return -1;
  struct stat seen = {};
  // The order matters: the offset is moved only once the file is known to be the same.
  if (::fstat(reopened, &seen) != 0 || !same_file(seen, original) ||
      !at_same_offset(descriptor, Descriptor{reopened}, original)) {
    ::close(reopened);
    return -1;
  }
  return reopened;
}

std::size_t room_when_writable(Descriptor descriptor, const struct stat& status) noexcept {
  if (S_ISFIFO(status.st_mode)) return PIPE_BUF;
  // DescriptorStream takes a result equal to k_terminal_room as the sign of a terminal and then
  // sizes its writes by TerminalPiece, so no other kind may return that number.
  if (S_ISCHR(status.st_mode) && ::isatty(descriptor.number) != 0) return k_terminal_room;
  return 1;
}

}  // namespace tarvel
