#include "cli/parse_error.h"

#include <utility>

#include "cli/similarity.h"
#include "cli/terminal_controls.h"
#include "cli/texts.h"

namespace tarvel::cli {

std::string render_parse_error(const ParseError& error) {
  std::vector<std::string> named_flags = error.usage_flags;
  std::optional<std::string> suggestion;
  if (error.long_name) {
    // The unfiltered name: what was typed, not what the terminal would have shown.
    if (auto similar = similar_flag(*error.long_name, error.known_long_names)) {
      suggestion.emplace("--").append(*similar);
      named_flags.push_back(std::move(*similar));
    }
  }

  std::string out = "error: ";
  if (error.kind == ParseErrorKind::UnexpectedArgument) {
    out += "unexpected argument '";
    out += strip_terminal_controls(error.argument);
    out += "' found";
  } else {
    out += "unexpected value '";
    out += strip_terminal_controls(error.value);
    out += "' for '";
    out += error.argument;
    out += "' found; no more were expected";
  }
  if (suggestion) {
    out += "\n\n  tip: a similar argument exists: '";
    out += *suggestion;
    out += "'";
  }
  out += "\n\n";
  out += usage_line(error.invocation_name, named_flags);
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

}  // namespace tarvel::cli
