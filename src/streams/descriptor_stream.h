// Reads and writes on any descriptor that never block the loop and never change the
// descriptor's file status flags.
//
// Those flags (O_NONBLOCK among them) belong to the open file description, which the
// processes that share it (the parent shell, the other end's neighbours) see too, so the
// stream leaves them alone and gets calls that cannot wait another way, chosen when it opens
// (descriptor_calls.h makes each kind of call):
//
// - a regular file, a block device, a directory, a device that never blocks (the null, zero
//   and full devices and /dev/urandom, recognised by their device numbers:
//   platform/never_blocking_devices.h), and whatever else the poller cannot watch (see
//   event_loop/reactor.h): plain calls; they never wait for another process, so they count
//   as always ready. A directory's read fails with its own error, and so does a call that
//   the descriptor was not opened for (a read of a write-only one, anything on O_PATH): EBADF.
// - a regular file read on a file system whose files are made as they are read, by the
//   kernel or by a program (procfs, sysfs, tracefs, debugfs, FUSE:
//   platform/waiting_file_systems.h), so that a read may wait for another process (the
//   kernel's log in /proc/kmsg, tracefs's trace_pipe): read through readiness, as a pipe is
//   (below), through a description of its own placed at the original's offset, so that a
//   signal ends the wait. The limit: such a file that gives no readiness (the poller cannot
//   watch it, as most of procfs and debugfs, or a FUSE file system that does not answer poll
//   and reports every file ready) is read plainly, and a read that waits then waits inside
//   the call, which the handlers' SA_RESTART resumes after a signal; a call the kernel cuts
//   short instead (EINTR) gives the loop a turn first. Network file systems are not
//   recognised: their reads wait for the server the same way. Writes to such files are
//   plain. The shared description's offset does not move with the reads of the stream's own.
// - a socket: recv/send with MSG_DONTWAIT, which is non-blocking for that call alone. On a
//   socket whose data come in messages (SOCK_DGRAM, SOCK_SEQPACKET) a read takes one message
//   whole: an empty message is skipped, not taken for the end of the input, which is only a
//   peer that will send no more (recv gives 0 for both, so poll's hang-up with nothing left
//   queued tells them apart); and a message longer than the buffer fails the read with
//   "a message was longer than the read's buffer" (MSG_TRUNC), never cut to the buffer
//   silently: the message is gone, and a command that wants long messages reads with a
//   buffer that holds them. A SOCK_DGRAM socket whose peer is gone tells nothing (no hang-up,
//   no end: its reads wait for ever), so only a signal ends such a read.
// - a pipe, a FIFO, a terminal: the stream opens a new open file description of the same
//   object with O_NONBLOCK and O_NOCTTY, through /proc/self/fd/N or, for a terminal on a
//   system without /proc, through its name (ttyname); checks that it names the same file;
//   and makes its calls on that; its flags are its own. It closes it when it ends.
// - where that reopen fails (no /proc for a pipe, a pipe or terminal of another user, a FIFO
//   without a reader), for the master side of a pseudo-terminal, which no path reopens (the
//   multiplexer makes a new pair on every open), and for the other devices the poller can
//   watch: calls on the descriptor itself, each made only when readiness promises it cannot
//   wait. A read takes what FIONREAD says is queued; a write waits for poll to report room
//   and hands over what that room is known to hold (descriptor_facts.h): PIPE_BUF bytes to a
//   pipe, one byte to another device; to a terminal or a pseudo-terminal's master a piece
//   that starts at a kilobyte and grows while the reader keeps pace (TerminalPiece), whose
//   wait in the kernel for the rest a signal ends. The races that remain: another process
//   taking the input or the room between that check and the call, and a terminal with less
//   room than a byte and its expansion (a line feed made two bytes); the call then waits
//   until the input or the room comes back, and a signal ends that wait only once some of
//   the bytes are written.
// - a description the program made itself, non-blocking (StreamTable::adopt): its own calls.
//
// An operation that finds its descriptor unready (EAGAIN) suspends on the reactor until it
// is ready again. A write that meets EAGAIN while a shared description is itself
// non-blocking fails with it: whoever set O_NONBLOCK asked not to be waited on, and that is
// how the frame's own texts end on such a descriptor. Each completed call counts the bytes it
// moved against the loop's fairness budget, and moves at most `Fairness::k_most_per_call`
// however large its buffer (event_loop/fairness.h). A call cut short by a signal (EINTR: a
// call the kernel does not restart, or one a stop for job control left, which ends in a
// termination: signal/job_control.h) gives the loop a turn before it is made again.
//
// Streams of a command live in its `StreamTable` (stream_table.h); splice_path.h moves bytes
// between two of them without a buffer.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "event_loop/context.h"
#include "event_loop/descriptor.h"
#include "event_loop/io_source.h"
#include "io/result.h"
#include "streams/descriptor_calls.h"
#include "streams/descriptor_facts.h"

namespace tarvel {

class DescriptorStream {
 public:
  using Method = CallMethod;
  using Kind = StreamKind;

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

  [[nodiscard]] Descriptor descriptor() const noexcept { return original_; }
  [[nodiscard]] Direction direction() const noexcept { return direction_; }
  [[nodiscard]] Method method() const noexcept { return method_; }
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Unique among the streams of the process, never reused: a stream opened later for the
  // same number has another, so what was learnt of this one is never taken for it.
  [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
  // Whether the program made the descriptor's description itself (StreamTable::adopt).
  [[nodiscard]] bool adopted() const noexcept { return !shared_; }
  // Whether its calls serve the other direction as well, once the descriptor is open for it:
  // those on a socket and those checked by readiness (which keep the descriptor's one
  // registration), plain calls on a device or a directory, and calls on a description the
  // program made itself. Not a reopen, which is one direction's own; not plain calls on a
  // regular file, whose reads may have to go through readiness where its writes do not;
  // and not a refusal, which says nothing of the other direction.
  [[nodiscard]] bool serves_both_directions() const noexcept;
  // Whether the descriptor was opened for calls in that direction, as its open learnt it.
  [[nodiscard]] bool opened_for(Direction direction) const noexcept {
    return (opened_directions_ & direction_bit(direction)) != 0;
  }
  // For a regular file, the offset just past the bytes the last splice took from it, so
  // that its last byte can be read back; -1 for any other kind, or after a read.
  [[nodiscard]] off_t spliced_to() const noexcept { return spliced_to_; }

 private:
  friend class SplicePath;
  friend class StreamTable;

  DescriptorStream(Descriptor original, Direction direction, Method method, Kind kind) noexcept
      : original_(original), used_(original), direction_(direction), method_(method), kind_(kind) {}

  [[nodiscard]] static Result<DescriptorStream, IoError> open_opened(
      Context& cx, Descriptor descriptor, Direction direction, bool adopted,
      const struct stat& status, Kind kind, std::uint8_t opened);
  [[nodiscard]] static Result<DescriptorStream, IoError> open_adopted(Context& cx,
                                                                      Descriptor descriptor,
                                                                      Direction direction,
                                                                      Kind kind);
  [[nodiscard]] bool shared_non_blocking() const;
  // After EINTR: pending once, woken at once.
  [[nodiscard]] static std::nullopt_t interrupted(Context& cx) noexcept;
  // Pending (and woken later) once the reactor has seen the descriptor become ready again.
  [[nodiscard]] bool wait_until_ready(Context& cx, Interest interest);
  // Whether a wait begun by an earlier poll is over; pending until it is.
  [[nodiscard]] bool earlier_wait_over(Context& cx, Interest interest);
  // One checked write of at most the terminal's piece, which learns from how it went.
  [[nodiscard]] CallOutcome write_terminal_piece(std::string_view bytes) noexcept;
  // After an EAGAIN: the error when this stream may not wait, else pending until it is ready.
  [[nodiscard]] Poll<IoStatus> wait_after_eagain(Context& cx);

  std::uint64_t id_ = 0;
  Descriptor original_;
  Descriptor used_;  // the one the calls go to: original_, or the stream's own reopen
  Direction direction_;
  Method method_;
  Kind kind_;
  bool owns_used_ = false;
  // Whether original_'s description may be shared with other processes, whose O_NONBLOCK
  // then says not to wait; false for one the program made itself.
  bool shared_ = true;
  // The directions the descriptor was opened for (descriptor_facts.h), asked once at the open,
  // so that finding the stream for the other direction asks the system nothing.
  std::uint8_t opened_directions_ = 0;
  // The most a write may hand over once readiness says the descriptor has room, when its
  // calls cannot be made non-blocking (room_when_writable); for a terminal, the piece that
  // grows while the reader keeps pace (descriptor_facts.h).
  std::size_t ready_write_most_ = 1;
  bool terminal_piece_ = false;
  TerminalPiece piece_;
  // Kept by count after one lseek, since a splice moves the shared offset by exactly that;
  // a read forgets it (-1) rather than pay a call of its own.
  off_t spliced_to_ = -1;
  std::optional<IoSource> source_;                      // none for plain calls
  std::array<std::optional<IoSource::Wait>, 2> waits_;  // readable, writable
};

}  // namespace tarvel
