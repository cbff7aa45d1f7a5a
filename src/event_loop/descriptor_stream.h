// Reads and writes on any descriptor that never block the loop and never change the
// descriptor's file status flags.
//
// Those flags (O_NONBLOCK among them) belong to the open file description, which the
// processes that share it (the parent shell, the other end's neighbours) see too, so the
// stream leaves them alone and gets non-blocking calls another way, chosen when it opens:
//
// - a regular file, a block device, a directory, and a device epoll cannot watch (the null
//   and zero devices): plain calls; they never wait for another process, so they count as
//   always ready. A directory's read fails with its own error, and so does a call that the
//   descriptor was not opened for (a read of a write-only one, anything on O_PATH): EBADF.
// - a socket: recv/send with MSG_DONTWAIT, which is non-blocking for that call alone.
// - a pipe, a FIFO, a terminal: the stream opens a new open file description of the same
//   object (/proc/self/fd/N) with O_NONBLOCK and O_NOCTTY, checks that it names the same
//   file, and makes its calls on that; its flags are its own. It closes it when it ends.
// - where that reopen fails (no /proc, a pipe or terminal of another user, a FIFO without
//   a reader), and for the other devices epoll can watch, which may hand out a new
//   instance on every open (a pseudo-terminal's master side among them): calls on the
//   descriptor itself, each made only when readiness promises it cannot wait. A read takes
//   at most what FIONREAD says is queued (with nothing queued, only when poll(2) reports an
//   end or an error); a write waits for poll(2) to report room and hands over at most
//   PIPE_BUF bytes to a pipe, which a pipe with room takes whole, and one byte to a
//   terminal or another device, all the room their readiness promises. The races that
//   remain: another process taking the input or the room between that check and the call,
//   and a terminal that expands a line feed to two bytes with one byte of room left; the
//   call then blocks until the input or the room comes back.
//
// A descriptor the command watches itself (CommandContext::watch) cannot be watched again
// by epoll under the same number, so its stream watches a duplicate of its own, which shares
// the open file description and so its flags.
//
// An operation that finds its descriptor unready (EAGAIN) suspends on the reactor until it
// is ready again. A write that meets EAGAIN while the shared description itself is
// non-blocking fails with it: whoever set O_NONBLOCK asked not to be waited on, and that is
// how the frame's own texts end on such a descriptor. Each completed call counts against the
// loop's fairness budget (fairness.h). EINTR repeats the call.
//
// Between a pipe and a pipe or a regular file (either way round), `poll_splice` moves bytes
// with splice(2) where the system has it, so they never pass through the program's memory.
// SPLICE_F_NONBLOCK makes the pipe's side of that one call non-blocking whatever the
// description's flags, and the calls go to the streams' own descriptions as reads and writes
// do; the file's side never waits for another process. An EAGAIN names no side, so the
// stream asks poll(2) which one cannot go on and waits for that one. Sockets, terminals and
// devices are left to reads and writes: splice's non-blocking flag does not reach every one
// of their calls.
//
// Streams live in a `StreamTable`, one per descriptor and direction, opened on first use
// with the reactor of the context that polls; the table must outlive every operation that
// uses it and end before the loop. A descriptor's streams end when its owner closes it
// (owned_descriptor.h), so a number handed out again meets no old stream.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/io_source.h"
#include "io/result.h"

namespace tarvel {

enum class Direction : std::uint8_t { in, out };

class DescriptorStream {
 public:
  // `refused`: the descriptor was not opened for this direction, so its plain call fails
  // with EBADF; unlike `plain`, it says nothing of the other direction.
  enum class Method : std::uint8_t { plain, socket, own_description, checked_readiness, refused };
  // What splice(2) can move between; everything else is `other`.
  enum class Kind : std::uint8_t { pipe, regular_file, other };

  // Opens the stream with the reactor of `cx`; fails with fstat's error (a descriptor that
  // is not open) or the reactor's. `adopted`: the program made the descriptor's description
  // itself and non-blocking (owned_descriptor.h), so its calls go to it directly and an
  // EAGAIN, on a write too, means wait.
  [[nodiscard]] static Result<DescriptorStream, IoError> open(Context& cx, Descriptor descriptor,
                                                              Direction direction,
                                                              bool adopted = false);

  DescriptorStream(DescriptorStream&& other) noexcept;
  DescriptorStream& operator=(DescriptorStream&&) = delete;
  DescriptorStream(const DescriptorStream&) = delete;
  DescriptorStream& operator=(const DescriptorStream&) = delete;
  ~DescriptorStream();

  // One read into `buffer` (at least one byte): the count, 0 at the end of input, or the
  // error. Pending while the descriptor has nothing to give, or while it yields its turn.
  Poll<Result<std::size_t, IoError>> poll_read(Context& cx, std::span<char> buffer);
  // One write of a prefix of `bytes` (at least one byte): how many were accepted, or the
  // error. Pending while the descriptor can take nothing, or while it yields its turn.
  Poll<Result<std::size_t, IoError>> poll_write(Context& cx, std::string_view bytes);

  // Whether `poll_splice` may be tried from `in` to `out`: the system has splice(2), one of
  // them is a pipe and the other a pipe or a regular file. The kernel may still refuse a
  // pair that passes (EINVAL: a file opened with O_APPEND, a file system without splice;
  // EBADF: a descriptor not opened for that direction); the bytes then go through a buffer.
  [[nodiscard]] static bool may_splice(const DescriptorStream& in, const DescriptorStream& out);
  // Whether this build has splice(2) at all.
  [[nodiscard]] static bool splice_built() noexcept;
  // One splice of at most `most` bytes (at least one) from `in` to `out`: how many moved, 0 at
  // the end of the input, or the error. Pending while the input has nothing to give or the
  // output no room, or while it yields its turn.
  static Poll<Result<std::size_t, IoError>> poll_splice(Context& cx, DescriptorStream& in,
                                                        DescriptorStream& out, std::size_t most);
  // For a regular file, the offset just past the bytes the last splice took from it, so
  // that its last byte can be read back; -1 for any other kind.
  [[nodiscard]] off_t spliced_to() const noexcept { return spliced_to_; }

  [[nodiscard]] Descriptor descriptor() const noexcept { return original_; }
  [[nodiscard]] Direction direction() const noexcept { return direction_; }
  [[nodiscard]] Method method() const noexcept { return method_; }
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Whether the program made the descriptor's description itself (StreamTable::adopt).
  [[nodiscard]] bool adopted() const noexcept { return !shared_; }

 private:
  DescriptorStream(Descriptor original, Direction direction, Method method, Kind kind) noexcept
      : original_(original), used_(original), direction_(direction), method_(method), kind_(kind) {}

  [[nodiscard]] static Result<DescriptorStream, IoError> open_adopted(Context& cx,
                                                                      Descriptor descriptor,
                                                                      Direction direction,
                                                                      Kind kind);
  [[nodiscard]] bool shared_non_blocking() const;
  // Pending (and woken later) once the reactor has seen the descriptor become ready again.
  [[nodiscard]] bool wait_until_ready(Context& cx, Interest interest);
  [[nodiscard]] static bool yield_turn(Context& cx);
  // After an EAGAIN: the error when this stream may not wait, else pending until it is ready.
  [[nodiscard]] Poll<IoStatus> wait_after_eagain(Context& cx);

  Descriptor original_;
  Descriptor used_;  // the one the calls go to: original_, or the stream's own reopen
  Direction direction_;
  Method method_;
  Kind kind_;
  bool owns_used_ = false;
  // Whether original_'s description may be shared with other processes, whose O_NONBLOCK
  // then says not to wait; false for one the program made itself.
  bool shared_ = true;
  // The most a write may hand over once readiness says the descriptor has room, when its
  // calls cannot be made non-blocking: a pipe with room takes PIPE_BUF bytes whole, a
  // terminal or another device only promises room for one.
  std::size_t ready_write_most_ = 1;
  // Kept by count after one lseek, since a splice moves the shared offset by exactly that;
  // a read forgets it (-1) rather than pay a call of its own.
  off_t spliced_to_ = -1;
  std::optional<IoSource> source_;                      // none for plain calls
  std::array<std::optional<IoSource::Wait>, 2> waits_;  // readable, writable
};

class StreamTable {
 public:
  StreamTable() = default;
  StreamTable(const StreamTable&) = delete;
  StreamTable& operator=(const StreamTable&) = delete;

  // The stream of that descriptor and direction, opened with `cx` on first use.
  [[nodiscard]] Result<DescriptorStream*, IoError> get(Context& cx, Descriptor descriptor,
                                                       Direction direction);

  // Marks a descriptor whose description the program made itself, non-blocking: its streams
  // use it directly and wait on EAGAIN.
  void adopt(Descriptor descriptor);
  // Ends every stream of the descriptor and forgets everything known of its number, before
  // the number is closed and handed out again.
  void end(Descriptor descriptor) noexcept;

  // A pair the kernel would not splice, so that later moves go through a buffer at once.
  void refuse_splice(Descriptor in, Descriptor out) { refused_.push_back({in, out}); }
  [[nodiscard]] bool splice_refused(Descriptor in, Descriptor out) const noexcept;

 private:
  [[nodiscard]] bool is_adopted(Descriptor descriptor) const noexcept;

  struct Pair {
    Descriptor in;
    Descriptor out;
  };
  std::vector<Pair> refused_;
  std::vector<Descriptor> adopted_;
  // A command holds a stream or two; each is on the heap so that it stays put.
  std::vector<std::unique_ptr<DescriptorStream>> streams_;
};

}  // namespace tarvel
