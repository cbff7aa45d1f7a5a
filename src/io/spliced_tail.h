// Where the last byte of bytes sent unseen can be read back: a regular file the kernel spliced
// them from, and the offset just past them.
//
// The command that spliced them may close that file, and the system may hand its number to
// another file, so the number it gave is never read through later: the first splice from a
// source takes a duplicate of it (close-on-exec), kept until bytes from elsewhere follow or
// another source is spliced from, and every later splice from the same source (the same key)
// only moves the offset. A duplicate that cannot be had (no descriptor left) leaves the last
// byte unknown. The byte itself is read (one pread) only when asked.
//
// It is trivially destructible, so that the process-wide standard output (constant data)
// needs no destructor at exit: a duplicate still held then is closed with the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tarvel {

class SplicedTail {
 public:
  constexpr SplicedTail() = default;
  SplicedTail(const SplicedTail&) = delete;
  SplicedTail& operator=(const SplicedTail&) = delete;
  ~SplicedTail() = default;

  // Bytes up to `end` were spliced from the regular file open as `file`, which `source` names
  // among every file spliced from (a key never given to another one). Anything else (no file,
  // no end) forgets what was held.
  void remember(int file, off_t end, std::uint64_t source) noexcept;
  // Closes the duplicate; every write of seen bytes asks, so holding none costs a test.
  void forget() noexcept {
    if (duplicate_ >= 0) close_duplicate();
  }

  // Whether the last byte is a line feed; nothing when no file is held or it cannot be read.
  [[nodiscard]] std::optional<bool> ends_line() const noexcept {
    if (duplicate_ < 0) return std::nullopt;
    return read_back();
  }

 private:
  void close_duplicate() noexcept;
  [[nodiscard]] std::optional<bool> read_back() const noexcept;

  int duplicate_ = -1;
  std::uint64_t source_ = 0;
  off_t end_ = -1;
};

}  // namespace tarvel
