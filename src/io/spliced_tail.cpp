/*
 * Holds a duplicate descriptor and an end offset, and reads the byte before that end when asked.
 */
#include "io/spliced_tail.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarvel {

void SplicedTail::remember(int file, off_t end, std::uint64_t source) noexcept {
  if (file < 0 || end <= 0) {
    forget();
    return;
  }
  if (duplicate_ < 0 || source != source_) {
    forget();
    // Above the standard descriptors, which are never closed.
    duplicate_ = ::fcntl(file, F_DUPFD_CLOEXEC, 3);
    if (duplicate_ < 0) return;
    source_ = source;
  }
  end_ = end;
}

void SplicedTail::close_duplicate() noexcept {
  (void)::close(duplicate_);
  duplicate_ = -1;
  source_ = 0;
  end_ = -1;
}

std::optional<bool> SplicedTail::read_back() const noexcept {
  char last = '\0';
  // A duplicate shares its file offset with the original descriptor; pread leaves that offset
  // where it was.
  if (::pread(duplicate_, &last, 1, end_ - 1) != 1) return std::nullopt;
  return last == '\n';
}

}  // namespace tarvel
