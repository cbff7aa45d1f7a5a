// The error value that travels up to the entry point.
//
// A `Failure` is a chain of one or two links, outermost first: a message; an `IoError`
// alone; or a context text over an `IoError`. The context is a static text, or one made at
// the point of failure when it names what the user gave ("could not open 'PATH'"; such a
// value is shown escaped, text/escaped.h, so the text never names another file; `could_not`
// makes that form). It is made where the failure happens, moved (never copied) up to `main`,
// and written only through `render_chain`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/static_text.h"

namespace tarvel {

class Failure {
 public:
  [[nodiscard]] static Failure from_message(std::string message);
  [[nodiscard]] static Failure from_io_error(IoError error);
  [[nodiscard]] static Failure with_context(IoError error, StaticText context);
  [[nodiscard]] static Failure with_made_context(IoError error, std::string context);
  // "could not ACTION 'VALUE'" over the error, the value (a path, a program, anything the
  // user gave, as bytes) shown escaped: `could_not("open", path, error)`.
  [[nodiscard]] static Failure could_not(StaticText action, std::string_view value, IoError error);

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
