// Why a socket operation failed: the system's error, and the address it was for.
//
// A command that only reports it turns it into the failure the entry point writes,
// "could not connect to 'ADDRESS': TEXT" (or listen on, or accept on), the address shown as
// the user gave it (socket_address.h); one that handles some errors itself (a path that does
// not exist yet, a listener that refused) asks for the error first.
#pragma once

#include <string>
#include <utility>

#include "io/failure.h"
#include "io/io_error.h"

namespace tarvel {

class SocketError {
 public:
  // `context` is the failure's own text, "could not connect to 'ADDRESS'".
  SocketError(IoError error, std::string context) noexcept
      : error_(error), context_(std::move(context)) {}

  [[nodiscard]] const IoError& error() const noexcept { return error_; }
  [[nodiscard]] const std::string& context() const noexcept { return context_; }
  [[nodiscard]] Failure failure() && {
    return Failure::with_made_context(error_, std::move(context_));
  }

 private:
  IoError error_;
  std::string context_;
};

}  // namespace tarvel
