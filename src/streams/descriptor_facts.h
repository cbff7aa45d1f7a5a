// What a descriptor is, as far as the way its calls avoid waiting depends on it.
//
// Everything here asks the system (fstat, fcntl, isatty) and changes nothing: a descriptor's
// file status flags belong to its open file description, which other processes share. The
// one thing made is a new description of the same object (`reopen_non_blocking`), which is
// the caller's own.
#pragma once

#include <sys/stat.h>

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

// Whether the descriptor was opened for calls in that direction; false for a path handle
// (O_PATH), which can make no call at all, or when fcntl cannot tell.
[[nodiscard]] bool opened_for(Descriptor descriptor, Direction direction) noexcept;

// Whether whoever shares the description made it non-blocking (O_NONBLOCK).
[[nodiscard]] bool shared_description_is_non_blocking(Descriptor descriptor) noexcept;

// Whether opening the object again reaches the same object: a pipe or a FIFO does, and a
// terminal the same terminal. Other devices may hand out a new instance on every open (the
// pseudo-terminal multiplexer makes a new terminal pair).
[[nodiscard]] bool reopens_to_itself(Descriptor descriptor, const struct stat& status) noexcept;

// A new open file description of what `descriptor` names, for calls in `direction`,
// non-blocking and close-on-exec and never a controlling terminal, opened through
// /proc/self/fd and checked to be the same file; -1 when there is none to be had.
[[nodiscard]] int reopen_non_blocking(Descriptor descriptor, Direction direction,
                                      const struct stat& original) noexcept;

}  // namespace tarvel
