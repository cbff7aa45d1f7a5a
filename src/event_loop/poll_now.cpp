/*
 * The single-descriptor overload wraps its descriptor in a one-entry span, so both overloads share
 * one retry loop and error path.
 */
#include "event_loop/poll_now.h"

#include <poll.h>

#include <cerrno>

namespace tarvel {

IoStatus poll_now(std::span<pollfd> entries) noexcept {
  int polled = 0;
  do {
    polled = ::poll(entries.data(), static_cast<nfds_t>(entries.size()), 0);
  } while (polled < 0 && errno == EINTR);
  if (polled < 0) return IoStatus(IoError::last_os_error());
  // The count is dropped, so ok can also mean nothing is ready.
  return IoStatus{};
}

Result<short, IoError> poll_now(Descriptor descriptor, short events) noexcept {
  pollfd entry{descriptor.number, events, 0};
  const IoStatus polled = poll_now(std::span<pollfd>(&entry, 1));
  if (!polled.ok()) return Err{polled.error()};
  // A descriptor that is not open still succeeds here, with POLLNVAL set though never requested.
  return entry.revents;
}

}  // namespace tarvel
