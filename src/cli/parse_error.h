// A rejected command line as a value, and the diagnostic text that reports it.
//
// Every text in a `ParseError` is valid UTF-8 but may still hold terminal control content;
// `render_parse_error` filters the quoted pieces itself, so the diagnostic is always plain
// text ending in exactly one line feed. Rendering cannot fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvel::cli {

enum class ParseErrorKind { UnexpectedArgument, UnexpectedAttachedValue };

struct ParseError {
  ParseErrorKind kind;
  // The offending argument as shown; for an attached value, the flag ("--help").
  std::string argument;
  // The attached value, possibly empty; attached-value errors only.
  std::string value;
  // Unknown long flags only: the name after "--", without any value; the suggestion is
  // computed from it.
  std::optional<std::string> long_name;
  std::vector<std::string> known_long_names;  // in key-table order
  std::optional<std::string> invocation_name;
  // Attached-value errors only: the flag the value was attached to.
  std::vector<std::string> usage_flags;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

[[nodiscard]] std::string render_parse_error(const ParseError& error);

}  // namespace tarvel::cli
