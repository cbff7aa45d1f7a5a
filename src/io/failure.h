// The error value that travels up to the entry point.
//
// A `Failure` is a chain of one or two links, outermost first: a message; an `IoError`
// alone; or a context text over an `IoError`. The context is a static text, or one made at
// the point of failure when it names what the user gave: a `SystemError` (io/system_error.h)
// becomes "could not open 'PATH': TEXT" by conversion, as an `IoError` becomes its text, so
// passing either on takes no call. It is made where the failure happens, moved (never copied)
// up to `main`, and written only through `render_chain`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/static_text.h"
#include "io/system_error.h"

namespace tarvel {

class Failure {
 public:
  [[nodiscard]] static Failure from_message(std::string message);
  [[nodiscard]] static Failure from_io_error(IoError error);
  [[nodiscard]] static Failure with_context(IoError error, StaticText context);
  Failure(IoError error) : Failure(from_io_error(error)) {}  // NOLINT: implicit by design
  Failure(const SystemError& error);                         // NOLINT: implicit by design

  Failure(Failure&&) noexcept = default;
  Failure& operator=(Failure&&) noexcept = default;
  Failure(const Failure&) = delete;
  Failure& operator=(const Failure&) = delete;
  ~Failure() = default;

  // The links' texts joined by ": ", without a trailing newline.
  [[nodiscard]] std::string render_chain() const;

 private:
  Failure() = default;

  std::string message_;  // the message, or the context made at the point of failure
  const char* context_ = nullptr;
  bool has_made_context_ = false;
  std::optional<IoError> error_;
};

}  // namespace tarvel
