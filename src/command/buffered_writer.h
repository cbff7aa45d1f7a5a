// Output gathered in a buffer and handed to a descriptor in large writes.
//
// A command gets the writer of a descriptor from its context (`CommandIo::buffered`), which
// owns it: one per descriptor, so the bytes meant for one descriptor never wait in two
// buffers. `write` appends; a buffer that fills (`k_capacity` bytes) is written through the
// context's own `write` (every byte, waiting while the descriptor takes nothing; standard
// output's buffered `out()` text first), and bytes that would fill a buffer by themselves go
// straight through once what was buffered is written. `flush` writes what is buffered. Each
// completes once its bytes are buffered or written, or with the first `IoError`; a failed
// write drops what was buffered, which that error reports as not written, so no later flush
// delivers it after the report. A write or flush destroyed before it completes (a race of
// the command's own cut it short) leaves in the buffer what it took and the descriptor did
// not, for the next flush. A descriptor written through its writer is written through
// nothing else (not `write`, `transfer`, nor `out()` for standard output): the frame writes
// the buffer on its own (below), and bytes from elsewhere could land before or inside it.
//
// When the frame writes it. A destructor cannot wait for room, so the buffer does not live
// in the command's frame but in its context, and the frame writes it at two moments
// (main/command_run.h):
// - while the command waits for anything but its writers (input, time, a FIFO's other
//   side): output keeps up with an input that comes slowly, and what was printed before a
//   wait survives a termination signal that ends it;
// - once the command has completed, whatever with, before its verdict, its exit or its
//   failure report: a flush that fails after success is the run's failure; after a
//   failure, the command's own is reported, the bytes buffered before it written first.
// A run cut short by a termination signal drops what was buffered since the command last
// waited; its report says it was terminated. The one way bytes could go astray is a
// descriptor closed while they wait for it (through its `OwnedDescriptor` or
// `CommandIo::close`, which end its stream): a writer with bytes for a stream that has ended
// never writes them into whatever reuses the number; it raises an internal fault (exit 3)
// when it would write them, or when the context is asked for the number's writer again. So a
// command flushes a writer before it closes the writer's descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "command/command_io.h"
#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "io/result.h"
#include "io/standard_streams.h"
#include "streams/stream_table.h"

namespace tarvel {

class BufferedWriter;

// A `write` or a `flush` of a writer; `co_await` it.
class BufferedWrite {
 public:
  BufferedWrite(BufferedWriter& writer, std::string_view bytes, bool flush) noexcept
      : writer_(&writer), bytes_(bytes), flush_(flush) {}
  // It marks its writer while a write of it is under way; the one moved to takes that over,
  // so it can go into a race (event_loop/first_of.h) before or after its first poll.
  BufferedWrite(BufferedWrite&& other) noexcept
      : writer_(other.writer_),
        bytes_(other.bytes_),
        flush_(other.flush_),
        writing_(std::exchange(other.writing_, std::nullopt)),
        writing_bytes_(other.writing_bytes_) {}
  BufferedWrite& operator=(BufferedWrite&&) = delete;
  BufferedWrite(const BufferedWrite&) = delete;
  BufferedWrite& operator=(const BufferedWrite&) = delete;
  ~BufferedWrite();

  Poll<IoStatus> poll(Context& cx);

 private:
  void start_writing(std::string_view bytes, bool past_the_buffer);

  BufferedWriter* writer_;
  std::string_view bytes_;  // what is left to take
  bool flush_;
  std::optional<WriteBytes> writing_;
  bool writing_bytes_ = false;  // writing_ sends bytes_ past the buffer, not the buffer
};

class BufferedWriter {
 public:
  static constexpr std::size_t k_capacity = std::size_t{64} * 1024;

  // `out` is standard output's writer when `to` is 1, null otherwise; both, and `streams`,
  // must outlive the writer (the context's do).
  BufferedWriter(StreamTable& streams, Descriptor to, StandardOutput* out) noexcept
      : streams_(&streams), to_(to), out_(out) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Takes `bytes`, which must outlive the operation; writes the buffer when it fills.
  [[nodiscard]] BufferedWrite write(std::string_view bytes) noexcept {
    return {*this, bytes, false};
  }
  // Writes what is buffered.
  [[nodiscard]] BufferedWrite flush() noexcept { return {*this, {}, true}; }
  // Takes `bytes` at once when the buffer already holds some and has room for them all,
  // with no write under way: what `write` would do then, without an operation to await,
  // for a command that writes many short pieces. False, taking nothing, otherwise; the
  // command then awaits `write`.
  [[nodiscard]] bool append_if_room(std::string_view bytes) noexcept {
    if (used_ == 0 || busy_ || bytes.size() > k_capacity - used_) return false;
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }

  [[nodiscard]] Descriptor descriptor() const noexcept { return to_; }
  // How many bytes wait in the buffer.
  [[nodiscard]] std::size_t buffered() const noexcept { return used_; }
  // Whether a write or flush of it is under way (suspended until the descriptor has room).
  [[nodiscard]] bool busy() const noexcept { return busy_; }
  // An internal fault when bytes wait for a stream that has ended: the command closed the
  // descriptor without flushing them first.
  void check_not_stranded() const;

 private:
  friend class BufferedWrite;

  // Copies `bytes` (which fit) into the buffer; the first bytes of a buffer note which
  // stream they are for.
  [[nodiscard]] IoStatus take(Context& cx, std::string_view bytes);
  // Forgets the first `count` buffered bytes, which the descriptor has taken.
  void drop_written(std::size_t count) noexcept;
  [[nodiscard]] WriteBytes write_through(std::string_view bytes) noexcept {
    return {*streams_, to_, bytes, out_};
  }

  StreamTable* streams_;
  Descriptor to_;
  StandardOutput* out_;
  std::unique_ptr<char[]> buffer_;  // made by the first bytes buffered
  std::size_t used_ = 0;
  std::uint64_t stream_ = 0;  // the stream the buffered bytes are for
  bool busy_ = false;
};

}  // namespace tarvel
