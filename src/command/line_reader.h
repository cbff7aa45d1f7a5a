// Lines of any readable descriptor, read through the command's context.
//
// A line is bytes, never decoded: everything up to and including a line feed, or the last
// bytes of an input that does not end with one. The reader hands them over in four forms,
// each a view into its buffer that stays valid until the next call or the reader's end:
// - `next_line`: the next line; at the end of the input an empty view, which no line can
//   be (a line holds at least its line feed or one byte), and again on every later call.
// - `next_lines`: every complete line the buffer holds, at once (one view that ends with a
//   line feed), or at the end of the input the last line without one; then empty. A command
//   that goes through the lines itself pays one poll per buffer, not one per line.
// - `next_pieces`: every byte read so far, as it came: whole lines, and the head of the
//   line after them, whose rest comes with the next piece. A long line is never held whole,
//   so this form needs one chunk of memory however long the lines; a piece ends with a line
//   feed exactly when the next one starts a line.
// - `next_line_holding(pattern)`: the next line that holds the bytes of `pattern`. The
//   pattern is searched for over the whole buffer, each byte once however the reads cut
//   it, and only a match's line is found; the lines without one are dropped unseen.
//
// Memory: a line that does not fit in the buffer grows it, and the line is then held once,
// in at most its own size and one read more (and what rounds it up to a huge page, once the
// buffer has grown past a few megabytes): the buffer's pages are moved to a larger range
// rather than copied (platform/portable_calls.h: resize_memory), and each read takes at most
// `k_chunk`. Once the long line is handed over, the buffer shrinks back. A command that
// wants a bound passes a limit: a line longer than it (its line feed not counted) fails the
// call that would hold it, with a fixed text naming the limit, and every later call fails
// the same way. Memory that cannot be had fails the call with ENOMEM.
//
// Following a file that grows (`follow`): at the end of the input the reader does not end
// but waits for the file to change (files/file_changes.h) and reads on, so no call ever
// completes with the end. After each wait it asks whether the file has become shorter than
// what it read (a truncation): it then reads it again from its start, and an unfinished
// line read before is handed over as it is, as a last line would be. `rest` gives the bytes
// read and not yet handed over: what follows the last line, for a command that reads a
// header of lines and then the rest another way.
//
// Reads go through the context's `read` (one call each, waiting through the loop while the
// descriptor has nothing to give), so the descriptor's stream, its waits and its fairness
// are the context's; a read's `IoError` is the operation's, and a later call reads again.
// An awaitable destroyed before it completes (the loser of a race) leaves any read under
// way with the reader, so no byte is lost: the next call takes it up. The descriptor stays
// the command's: the reader never closes it, and must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "command/command_io.h"
#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "files/file_changes.h"
#include "io/result.h"

namespace tarvel {

class LineReader;

// One call of a `LineReader`; `co_await` it. It only points at its reader, so it may be
// moved, and dropped before it completes, freely.
class NextLine {
 public:
  enum class Form : std::uint8_t { Line, Lines, AsRead, Holding };

  NextLine(LineReader& reader, Form form, std::string_view pattern = {}) noexcept
      : reader_(&reader), pattern_(pattern), form_(form) {}
  Poll<Result<std::string_view, IoError>> poll(Context& cx);

 private:
  LineReader* reader_;
  std::string_view pattern_;
  Form form_;
};

class LineReader {
 public:
  // The most one read takes, and the least room it is given.
  static constexpr std::size_t k_chunk = std::size_t{128} * 1024;
  static constexpr std::size_t k_no_limit = SIZE_MAX;

  // `io` must outlive the reader; `limit` is the longest line it may hold, its line feed
  // not counted.
  LineReader(CommandIo& io, Descriptor from, std::size_t limit = k_no_limit) noexcept
      : io_(&io), from_(from), limit_(limit) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  [[nodiscard]] NextLine next_line() noexcept { return {*this, NextLine::Form::Line}; }
  [[nodiscard]] NextLine next_lines() noexcept { return {*this, NextLine::Form::Lines}; }
  [[nodiscard]] NextLine next_pieces() noexcept { return {*this, NextLine::Form::AsRead}; }
  // `pattern` must outlive the call. An empty pattern is in every line.
  [[nodiscard]] NextLine next_line_holding(std::string_view pattern) noexcept {
    return {*this, pattern.empty() ? NextLine::Form::Line : NextLine::Form::Holding, pattern};
  }

  // Follows the file as it grows; `changes` watches the reader's descriptor and must
  // outlive the reader. For a regular file: the truncation check asks its size and offset.
  void follow(FileChanges& changes) noexcept { follow_ = &changes; }
  // The bytes read past what was handed over; valid until the next call.
  [[nodiscard]] std::string_view rest() const noexcept { return {buffer_ + start_, end_ - start_}; }

 private:
  friend class NextLine;

  using Got = Result<std::string_view, IoError>;

  Poll<Got> poll(Context& cx, NextLine::Form form, std::string_view pattern);
  // What the buffer gives for `form` without a read, if anything.
  std::optional<Got> take(NextLine::Form form, std::string_view pattern);
  std::optional<Got> take_holding(std::string_view pattern);
  // [start_, past) as the line or lines handed over, once they are checked against the limit.
  Got hand_over(std::size_t past);
  // The limit's failure, once a line longer than it is known.
  [[nodiscard]] bool passes_limit(std::size_t from, std::size_t to) const noexcept;
  // Room for a read at end_: the unfinished line moved to the front, the buffer grown or
  // shrunk. False when memory cannot be had.
  [[nodiscard]] bool make_room();
  void forget(std::size_t count) noexcept;
  // After a read found the end of a followed file: reads it from its start if it was cut.
  [[nodiscard]] IoStatus check_truncation() noexcept;

  CommandIo* io_;
  Descriptor from_;
  std::size_t limit_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;         // where the next line starts
  std::size_t scanned_ = 0;       // no line feed in [start_, scanned_)
  std::size_t searched_ = 0;      // no match of the pattern starts in [start_, searched_)
  std::size_t match_ = SIZE_MAX;  // a match lies in the unfinished line at start_
  std::size_t end_ = 0;           // the bytes read end here
  bool at_end_ = false;
  bool too_long_ = false;
  bool cut_ = false;  // the followed file was truncated: hand over the unfinished line
  FileChanges* follow_ = nullptr;
  std::optional<ReadBytes> reading_;
  std::optional<FileChanges::Changed> changing_;
};

}  // namespace tarvel
