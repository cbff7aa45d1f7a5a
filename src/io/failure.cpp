#include "io/failure.h"

#include <utility>

#include "text/escaped.h"

namespace tarvel {

Failure Failure::from_message(std::string message) {
  Failure failure;
  failure.message_ = std::move(message);
  return failure;
}

Failure Failure::from_io_error(IoError error) {
  Failure failure;
  failure.error_ = error;
  return failure;
}

Failure Failure::with_context(IoError error, StaticText context) {
  Failure failure;
  failure.context_ = context.c_str();
  failure.error_ = error;
  return failure;
}

Failure Failure::with_made_context(IoError error, std::string context) {
  Failure failure;
  failure.message_ = std::move(context);
  failure.has_made_context_ = true;
  failure.error_ = error;
  return failure;
}

Failure Failure::could_not(StaticText action, std::string_view value, IoError error) {
  std::string context = "could not ";
  context += action.c_str();
  context += " '";
  context += text::escape_controls(value);
  context += '\'';
  return with_made_context(error, std::move(context));
}

std::string Failure::render_chain() const {
  if (!error_) return message_;
  if (context_ == nullptr && !has_made_context_) return error_->text();
  std::string out = context_ != nullptr ? std::string(context_) : message_;
  out += ": ";
  out += error_->text();
  return out;
}

}  // namespace tarvel
