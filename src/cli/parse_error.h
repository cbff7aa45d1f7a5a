// A rejected command line as a value, and the diagnostic text that reports it.
//
// Every text in a `ParseError` is valid UTF-8 but may still hold terminal control content;
// `render_parse_error` filters the quoted pieces itself, so the diagnostic is always plain
// text ending in exactly one line feed. Rendering cannot fail.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_definition.h"
#include "text/text_buffer.h"

namespace tarvel::cli {

enum class ParseErrorKind {
  UnexpectedArgument,
  UnexpectedAttachedValue,  // a value given to a flag that takes none
  MissingValue,             // an option with nothing after it that can be its value
  MissingRequired,          // required options or positionals that were not given
  InvalidValue,             // not a possible value, or rejected by the command itself
  RepeatedOption,           // an option given a second time
};

struct ParseError {
  ParseErrorKind kind;
  // The offending argument as shown; for an attached value, the flag ("--help"); for the
  // errors about an option or a positional, its name as the usage shows it ("--times <N>",
  // "<WORDS>...").
  std::string argument;
  // The attached value, possibly empty (attached-value errors); the invalid value.
  std::string value;
  // Invalid values only: why the command rejected it; empty when the value is not one of
  // `possible_values`.
  std::string reason;
  std::span<const std::string_view> possible_values;
  // Missing-required errors only: the usage form of each missing item, one a line.
  std::string missing;
  // An argument starting with "-" that was taken for an option where a value could have stood,
  // and how to pass it as that value instead ("--times=-1", "-- -1").
  std::optional<std::string> hyphen_value;
  std::string hyphen_value_way;
  // Unknown long flags only: the name after "--", without any value; the suggestion of a
  // flag is computed from it.
  std::optional<std::string> long_name;
  // The flags and options of the definition that was scanned, whose long names in this order
  // are the candidates for that suggestion; a later one wins a tie.
  FlagList known_long_names;
  std::span<const OptionSpec> known_options;
  // A word where a command could have stood but none of that name exists; the suggestion of
  // a command is computed from it.
  std::optional<std::string> command_word;
  CommandList known_commands;
  std::optional<std::string_view> invocation_name;
  // The command whose own arguments were being scanned, if any; the usage line shows it.
  std::optional<std::string_view> command;
  // Attached-value errors only: the long name of the flag the value was attached to.
  std::optional<std::string_view> usage_flag;
  // What the usage line shows after the command when no flag is named there: the option or
  // positional the error is about, or the command's whole usage.
  std::string usage_items;

  friend bool operator==(const ParseError& a, const ParseError& b) noexcept;
};

[[nodiscard]] text::TextBuffer render_parse_error(const ParseError& error);

}  // namespace tarvel::cli
