// The process's standard-output and standard-error writers.
//
// A formatted write is a list of pieces (each literal run and each argument of the format
// is one piece), written in order. Every piece obeys the same rules: a short count goes
// on with the rest, EINTR repeats the call, EBADF counts the piece as written (a closed
// stream swallows output), zero bytes accepted ends with a fixed error, and any other
// error ends with that OS error. The first piece that fails ends the whole write: the
// pieces after it are never produced, and bytes accepted before it stay written.
//
// Standard error has no buffer. Standard output has a 1024-byte line buffer: when a write
// returns success, every byte up to its last newline has reached the descriptor; the rest
// waits for a later newline, a full buffer, `flush` or the flush at exit.
//
// The writers go through the sink they hold; the program's own (main/standard_sink.h) never
// waits where a termination signal cannot end the wait, and a write it cuts short for a
// signal ends with an error no text of the program ever shows.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "io/byte_sink.h"
#include "io/result.h"
#include "io/spliced_tail.h"

namespace tarvel {

using Pieces = std::initializer_list<std::string_view>;

class StandardError {
 public:
  constexpr explicit StandardError(ByteSink& sink) : sink_(&sink) {}
  StandardError(const StandardError&) = delete;
  StandardError& operator=(const StandardError&) = delete;

  IoStatus write(Pieces pieces);
  void use_sink(ByteSink& sink) noexcept { sink_ = &sink; }
  // Others write to the descriptor too from now on (ByteSink::forget_room).
  void shared_from_now_on() noexcept { sink_->forget_room(); }

 private:
  ByteSink* sink_;
};

class StandardOutput {
 public:
  static constexpr std::size_t k_capacity = 1024;

  constexpr explicit StandardOutput(ByteSink& sink) : sink_(&sink) {}
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  IoStatus write(Pieces pieces);
  void use_sink(ByteSink& sink) noexcept { sink_ = &sink; }
  // Others write to the descriptor too from now on (ByteSink::forget_room).
  void shared_from_now_on() noexcept { sink_->forget_room(); }
  // Hands every buffered byte to the descriptor. On failure the bytes not yet accepted
  // stay buffered for the next flush.
  IoStatus flush();
  // Drops the bytes not yet accepted, for a writer that has reported them as not written:
  // no later flush, the one at exit included, may deliver them after that report.
  void discard() noexcept { used_ = 0; }

  [[nodiscard]] std::string_view buffered() const noexcept { return {buffer_, used_}; }

  // For a writer that sends bytes to descriptor 1 past this buffer (a command's own
  // writes): it hands over the first `count` buffered bytes itself, so they go first, and
  // reports what it sent, so that `at_line_start` stays true to the whole stream.
  void drop_front(std::size_t count) noexcept;
  void note_sent(std::string_view bytes) noexcept;
  // Reports bytes sent that the writer never saw (the kernel moved them). When they came
  // from a regular file, `file` and `end` (the offset just past them) say where their last
  // byte can be read back, and `source` names that file among all spliced from; it is read
  // through a duplicate (io/spliced_tail.h), so the file may be closed meanwhile. Otherwise,
  // or when it cannot be read, the stream counts as ending mid-line, so that nothing
  // written after it can be glued onto it.
  void note_sent_unseen(int file = -1, off_t end = -1, std::uint64_t source = 0) noexcept;
  // Whether everything the descriptor took so far, and what is buffered to follow it, ends
  // with a newline, or nothing was written: a line written now starts a line of its own.
  [[nodiscard]] bool at_line_start() const noexcept;

 private:
  IoStatus write_piece(std::string_view piece);
  IoStatus buffer_bytes(std::string_view bytes);
  IoStatus write_direct(std::string_view bytes);

  ByteSink* sink_;
  std::size_t used_ = 0;
  bool at_line_start_ = true;
  SplicedTail unseen_;
  char buffer_[k_capacity] = {};
};

// The process-wide handles over descriptors 1 and 2.
[[nodiscard]] StandardOutput& standard_output() noexcept;
[[nodiscard]] StandardError& standard_error() noexcept;

// The last flush, after `main` has returned: whatever is still buffered gets one more
// try, and the outcome is ignored because nobody is left to report it to.
void flush_standard_output_at_exit() noexcept;

}  // namespace tarvel
