// Why a socket operation failed: a `SystemError` (io/system_error.h) whose subject is the
// address as the user gave it (socket_address.h), "could not connect to 'ADDRESS': TEXT" (or
// listen on, or accept on).
#pragma once

#include "io/system_error.h"

namespace tarvel {

using SocketError = SystemError;

}  // namespace tarvel
