/*
 * Ends the sending direction of a socket, turning a failed shutdown(2) into an IoError.
 */
#include "sockets/half_close.h"

#include <sys/socket.h>

namespace tarvel {

IoStatus shut_down_writing(const OwnedDescriptor& socket) noexcept {
  if (::shutdown(socket.descriptor().number, SHUT_WR) != 0) return IoError::last_os_error();
  return {};
}

}  // namespace tarvel
