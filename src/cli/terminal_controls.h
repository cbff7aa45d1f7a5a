// Removal of terminal control content from user-supplied text before it is printed.
//
// The result is always valid UTF-8 and holds only printable characters and the white-space
// controls tab, line feed, form feed and carriage return; filtering it again changes
// nothing. Ill-formed input bytes become U+FFFD, one per maximal ill-formed subpart.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::cli {

[[nodiscard]] std::string strip_terminal_controls(std::string_view text);

}  // namespace tarvel::cli
