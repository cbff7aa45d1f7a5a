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
// with room takes whole); to a terminal, `k_terminal_room`; one byte to any other device.
[[nodiscard]] std::size_t room_when_writable(Descriptor descriptor,
                                             const struct stat& status) noexcept;

// Well within what a terminal, or the master side of a pseudo-terminal, took whole whenever
// poll reported room, as measured on Linux: none took fewer than 3584 bytes in 200,000
// writes against readers of every pace, raw or expanding line feeds. Smaller writes cost more than
// they save: below about a kilobyte the other side's work per write dominates (256-byte
// writes through a pseudo-terminal took five times as long as 128 KiB ones, 1024-byte ones
// about as long). Should a terminal have less room (line feeds expanded to two bytes,
// another writer between the check and the call), the call takes what fits and waits in the
// kernel for the rest; a signal ends that wait and the call returns what it wrote (POSIX), so
// a termination signal still ends the run.
inline constexpr std::size_t k_terminal_room = 1024;

}  // namespace tarvel
