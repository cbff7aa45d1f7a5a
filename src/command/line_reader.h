// Lines of any readable descriptor, read through the command's context.
//
// `next_line` completes with the next line, its line feed included; the last line of an
// input that does not end with one comes without it; at the end of the input it completes
// with an empty view, which no line can be (a line holds at least its line feed or one
// byte), and again on every later call. A line is bytes, never decoded, and has no limit on
// its length but memory: the buffer grows to hold the longest line. The view stays valid
// until the next call or the reader's end. Reads go through the context's `read` (one call
// each, waiting through the loop while the descriptor has nothing to give), so the
// descriptor's stream, its waits and its fairness are the context's; a read's `IoError` is
// the operation's, and a later call reads again. The descriptor stays the command's: the
// reader never closes it, and must not outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "command/command_io.h"
#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "io/result.h"

namespace tarvel {

class LineReader;

// One `next_line`; `co_await` it.
class NextLine {
 public:
  explicit NextLine(LineReader& reader) noexcept : reader_(&reader) {}
  Poll<Result<std::string_view, IoError>> poll(Context& cx);

 private:
  LineReader* reader_;
};

class LineReader {
 public:
  // The size of the first buffer, and of the least room a read is given.
  static constexpr std::size_t k_chunk = std::size_t{64} * 1024;

  // `io` must outlive the reader.
  LineReader(CommandIo& io, Descriptor from) noexcept : io_(&io), from_(from) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  [[nodiscard]] NextLine next_line() noexcept { return NextLine(*this); }

 private:
  friend class NextLine;

  Poll<Result<std::string_view, IoError>> poll_line(Context& cx);
  // Moves the unfinished line to the front and grows the buffer if a read would get too
  // little room.
  void make_room();

  CommandIo* io_;
  Descriptor from_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;    // where the next line starts
  std::size_t scanned_ = 0;  // up to here no line feed follows start_
  std::size_t end_ = 0;      // the bytes read end here
  bool at_end_ = false;
  std::optional<ReadBytes> reading_;
};

}  // namespace tarvel
