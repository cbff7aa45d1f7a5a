// One look at a descriptor's readiness that never waits: poll(2) with no timeout.
//
// For the checks that decide whether a call can be made without waiting (what a descriptor
// that cannot be made non-blocking has to give or take), and for the poll(2) reactor's look
// at a descriptor it is asked to watch. EINTR repeats the look.
#pragma once

#include <poll.h>

#include <span>

#include "event_loop/descriptor.h"
#include "io/result.h"

namespace tarvel {

// The events poll reports for `events` now (0 when none), or poll's own error.
[[nodiscard]] Result<short, IoError> poll_now(Descriptor descriptor, short events) noexcept;

// The same look at several descriptors in one call: each entry's revents, or poll's error.
[[nodiscard]] IoStatus poll_now(std::span<pollfd> entries) noexcept;

// Whether any of `events`, or an end or an error, is reported now.
[[nodiscard]] inline bool ready_now(Descriptor descriptor, short events) noexcept {
  const Result<short, IoError> revents = poll_now(descriptor, events);
  return revents.ok() && revents.value() != 0;
}

}  // namespace tarvel
