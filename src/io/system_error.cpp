/*
 * Keeps a failed operation with its subject already in display form, so that `context` only has to
 * join strings. The public constructor escapes the raw subject, while the named makers take theirs
 * as shown.
 */
#include "io/system_error.h"

#include <utility>

#include "text/escaped.h"

namespace tarvel {

SystemError::SystemError(const char* operation, std::string shown, Shown form,
                         IoError error) noexcept
    : operation_(operation), subject_(std::move(shown)), form_(form), error_(error) {}

SystemError::SystemError(StaticText operation, std::string_view subject, IoError error)
    : SystemError(operation.c_str(), text::escape_controls(subject), Shown::quoted, error) {}

SystemError SystemError::shown_as(StaticText operation, std::string shown, IoError error) {
  return {operation.c_str(), std::move(shown), Shown::quoted, error};
}

SystemError SystemError::on_stream(StaticText operation, StaticText stream, IoError error) {
  return {operation.c_str(), stream.c_str(), Shown::unquoted, error};
}

SystemError SystemError::on_standard_output(IoError error) {
  return {"write", "standard output", Shown::bare, error};
}

// Moves the whole object into the result, so the one it was called on must not be read afterwards.
SystemError SystemError::for_program(std::string_view name) && {
  for_ = text::escape_controls(name);
  return std::move(*this);
}

std::string SystemError::context() const {
  // The bare form drops the operation, the subject and any program name.
  if (form_ == Shown::bare) return {};
  const bool quoted = form_ == Shown::quoted;
  // Opening "a" for program "b" gives: could not open 'a' for 'b'.
  std::string out = "could not ";
  out.append(operation_);
  out.append(quoted ? " '" : " ");
  out.append(subject_);
  if (quoted) out.push_back('\'');
  if (!for_.empty()) out.append(" for '").append(for_).append("'");
  return out;
}

}  // namespace tarvel
