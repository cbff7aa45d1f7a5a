// Removal of terminal control content from user-supplied text before it is printed.
//
// The result is always valid UTF-8 and holds only printable characters and the white-space
// controls tab, line feed, form feed and carriage return; filtering it again changes
// nothing. Ill-formed input bytes become U+FFFD, one per maximal ill-formed subpart.
#pragma once

#include <string>
#include <string_view>

#include "text/text_buffer.h"

namespace tarvel::cli {

[[nodiscard]] std::string strip_terminal_controls(std::string_view text);

// The same filter, appending to `out`.
void append_without_terminal_controls(text::TextBuffer& out, std::string_view text);

}  // namespace tarvel::cli
