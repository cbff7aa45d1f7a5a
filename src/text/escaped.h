// The escaped form of a value the user gave, for a text that must name it exactly: a path in
// a command's error, a program that could not be run.
//
// Removing terminal controls (cli/terminal_controls.h) keeps a quoted argument harmless but
// may name something else: a path with an escape sequence in it would be shown as another
// path, one that may well exist. This form keeps every byte recoverable and harmless instead:
// printable characters (any valid UTF-8 scalar that is not a control) stay as they are; a
// control byte (C0 and DEL) becomes \xHH, a C1 control (U+0080 to U+009F) \u{HH}, each byte of
// an ill-formed UTF-8 subpart \xHH, and the backslash itself \\, so no shown form can be read
// two ways. The result is valid UTF-8 and holds no control character at all.
#pragma once

#include <string>
#include <string_view>

namespace tarvel::text {

[[nodiscard]] std::string escape_controls(std::string_view bytes);

}  // namespace tarvel::text
