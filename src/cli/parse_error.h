// A rejected command line as a value, and the diagnostic text that reports it.
//
// Every text in a `ParseError` is valid UTF-8 but may still hold terminal control content;
// `render_parse_error` filters the quoted pieces itself, so the diagnostic is always plain
// text ending in exactly one line feed. Rendering cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_definition.h"
#include "text/text_buffer.h"

namespace tarvel::cli {

enum class ParseErrorKind { UnexpectedArgument, UnexpectedAttachedValue };

struct ParseError {
  ParseErrorKind kind;
  // The offending argument as shown; for an attached value, the flag ("--help").
  std::string argument;
  // The attached value, possibly empty; attached-value errors only.
  std::string value;
  // Unknown long flags only: the name after "--", without any value; the suggestion of a
  // flag is computed from it.
  std::optional<std::string> long_name;
  // The flags of the definition that was scanned, whose long names in this order are the
  // candidates for that suggestion; a later one wins a tie.
  FlagList known_long_names;
  // A word where a command could have stood but none of that name exists; the suggestion of
  // a command is computed from it.
  std::optional<std::string> command_word;
  CommandList known_commands;
  std::optional<std::string_view> invocation_name;
  // The command whose own arguments were being scanned, if any; the usage line shows it.
  std::optional<std::string_view> command;
  // Attached-value errors only: the long name of the flag the value was attached to.
  std::optional<std::string_view> usage_flag;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

[[nodiscard]] text::TextBuffer render_parse_error(const ParseError& error);

}  // namespace tarvel::cli
