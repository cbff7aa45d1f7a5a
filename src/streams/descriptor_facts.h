// What a descriptor is, as far as the way its calls avoid waiting depends on it.
//
// Everything here asks the system (fstat, fcntl, isatty, ptsname, ttyname) and changes nothing: a
// descriptor's file status flags belong to its open file description, which other processes share.
// The one thing made is a new description of the same object (`reopen_non_blocking`), which is the
// caller's own.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "event_loop/descriptor.h"

namespace tarvel {

enum class Direction : std::uint8_t { in, out };

// What splice(2) can move between; everything else is `other`.
enum class StreamKind : std::uint8_t { pipe, regular_file, other };

[[nodiscard]] StreamKind kind_of(const struct stat& status) noexcept;

// Whether `error` says the call would have had to wait (EAGAIN, or EWOULDBLOCK where that
// is another number).
[[nodiscard]] bool would_block(int error) noexcept;

// The directions the descriptor was opened for, one bit each (`direction_bit`): none for a
// path handle (O_PATH), which can make no call at all, or when fcntl cannot tell. An open
// file description's access mode never changes, so one answer holds for as long as the
// descriptor names that description.
[[nodiscard]] std::uint8_t opened_directions(Descriptor descriptor) noexcept;
inline constexpr std::uint8_t k_opened_in = 1;
inline constexpr std::uint8_t k_opened_out = 2;
[[nodiscard]] constexpr std::uint8_t direction_bit(Direction direction) noexcept {
  return direction == Direction::in ? k_opened_in : k_opened_out;
}

// Whether whoever shares the description made it non-blocking (O_NONBLOCK).
[[nodiscard]] bool shared_description_is_non_blocking(Descriptor descriptor) noexcept;

// Whether opening the object again reaches the same object, for a descriptor that is not a
// socket: a pipe or a FIFO does, a regular file does, and a terminal the same terminal. The
// master side of a pseudo-terminal does not: what it was opened by (the multiplexer) hands
// out a new terminal pair on every open, of the same device and inode, so no same-file check
// could tell; it is told by ptsname(3), which only a master answers.
[[nodiscard]] bool reopens_to_itself(Descriptor descriptor, const struct stat& status) noexcept;

// A new open file description of what `descriptor` names, for calls in `direction`,
// non-blocking and close-on-exec and never a controlling terminal, opened through
// /proc/self/fd or, on a system without /proc, a terminal through its name (ttyname; a Linux
// build relies on /proc alone, platform/portable_calls.h), and checked to be the same file (device,
// inode and, for a device, its number); a regular file's is placed at the original's offset. -1
// when there is none to be had.
[[nodiscard]] int reopen_non_blocking(Descriptor descriptor, Direction direction,
                                      const struct stat& original) noexcept;

// How many bytes a write may hand over, once poll(2) reports room, to a descriptor whose calls
// cannot be made non-blocking, without waiting for more room: PIPE_BUF to a pipe (which a pipe
// with room takes whole); to a terminal, `k_terminal_room`, where a TerminalPiece grows it;
// one byte to any other device.
[[nodiscard]] std::size_t room_when_writable(Descriptor descriptor,
                                             const struct stat& status) noexcept;

// Well within what a terminal, or the master side of a pseudo-terminal, took whole whenever
// poll reported room, as measured on Linux: the least was 2560 bytes, right after a reader
// that had stopped took 4 KiB. Should a terminal have less room (line feeds expanded to two
// bytes, another writer between the check and the call), the call takes what fits and waits in
// the kernel for the rest, which a signal ends (TerminalPiece says how).
inline constexpr std::size_t k_terminal_room = 1024;

// How much a write hands a terminal whose calls cannot be made non-blocking, each time poll
// reports room. A kilobyte per readiness costs twice cat's processor time through a
// pseudo-terminal (a poll and a write per kilobyte); writes of 16 KiB or more cost what cat's
// 128 KiB ones do. So the piece starts at `k_terminal_room` and doubles after each write that
// took it whole at once, up to `k_most`, and halves, not below `k_terminal_room`, after a write
// that the kernel held longer than `k_held_most` waiting for the reader, or that took less
// than it was offered (a signal cut it short).
//
// A piece larger than the room waits in the kernel for the reader to take the rest. A signal
// still ends that wait: poll reported room, so the write's first bytes go in before it waits,
// and a terminal's write that has written something returns its count when a signal comes
// (SA_RESTART restarts only a call that wrote nothing); and once a termination signal has
// come, a stream hands over no more than `k_terminal_room`, so that no later write waits
// before the loop sees the signal. The one gap: a signal that lands in the instant between
// that look and the call, whose write then waits until the reader takes more or another
// signal comes. What the wait holds up is the loop's
// other work, its timers among them: for about what a reader that keeps pace takes to read
// `k_most` bytes (a millisecond through a pseudo-terminal), and, should the reader stop in the
// middle of a write, until it reads again or a signal comes. The halving keeps such waits from
// repeating once the reader falls behind.
class TerminalPiece {
 public:
  static constexpr std::size_t k_most = std::size_t{64} * 1024;
  static constexpr std::int64_t k_held_most_ns = 1'000'000;

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  // After a write that was offered `offered` bytes (at most `size()`), took `taken` and
  // returned `held_ns` nanoseconds after it was made.
  void learn(std::size_t offered, std::size_t taken, std::int64_t held_ns) noexcept {
    if (taken < offered || held_ns > k_held_most_ns) {
      if (size_ > k_terminal_room) size_ /= 2;
    } else if (offered == size_ && size_ < k_most) {
      size_ *= 2;
    }
  }

 private:
  std::size_t size_ = k_terminal_room;
};

}  // namespace tarvel
