/*
 * Reads a command's flag by its long name and one argument as valid UTF-8; a name no declaration
 * carries reads as not given.
 */
#include "command/command.h"

#include "text/utf8.h"

namespace tarvel {

std::string CommandContext::shown(std::size_t index) const {
  return text::to_valid_utf8(arguments_[index]);
}

bool CommandContext::flag(std::string_view long_name) const noexcept {
  for (std::size_t position = 0; position < declared_.size(); ++position) {
    if (declared_[position].long_name == long_name) return flags_.contains(position);
  }
  return false;
}

}  // namespace tarvel
