#include "event_loop/poll_now.h"

#include <poll.h>

#include <cerrno>

namespace tarvel {

Result<short, IoError> poll_now(Descriptor descriptor, short events) noexcept {
  pollfd entry{descriptor.number, events, 0};
  int polled = 0;
  do {
    polled = ::poll(&entry, 1, 0);
  } while (polled < 0 && errno == EINTR);
  if (polled < 0) return Err{IoError::last_os_error()};
  return entry.revents;
}

}  // namespace tarvel
