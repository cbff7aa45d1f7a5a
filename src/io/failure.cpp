/*
 * Builds failures and joins their texts. Each factory sets only the fields its form uses, and
 * `render_chain` tells the forms apart by which ones are set.
 */
#include "io/failure.h"

#include <utility>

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

Failure::Failure(const SystemError& error) : error_(error.error()) {
  message_ = error.context();
  // An empty context counts as none, so the error's text is rendered without a leading ": ".
  has_made_context_ = !message_.empty();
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
