// Ending one's own side of a connected stream socket while the other still reads.
//
// `shut_down_writing` tells the peer that nothing more will come (shutdown(2) with SHUT_WR):
// it reads to the end of what was sent, then 0, while the socket still receives the peer's
// answer. That is how a request without a length or an end marker of its own ends. A write
// after it fails with EPIPE. Nothing in it waits: the bytes already written stay queued and
// are sent before the end. Fails with shutdown's error (ENOTCONN once the peer has reset the
// connection, ENOTSOCK on anything but a socket).
#pragma once

#include "io/result.h"
#include "streams/owned_descriptor.h"

namespace tarvel {

[[nodiscard]] IoStatus shut_down_writing(const OwnedDescriptor& socket) noexcept;

}  // namespace tarvel
