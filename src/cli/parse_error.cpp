/*
 * Turns a ParseError into the full diagnostic text: message, optional tip, usage line and a
 * pointer to the help. render_parse_error first looks for a similar known name, because the result
 * shapes both the tip and the usage line, then appends the parts in order to one buffer. The error
 * carries the candidate lists itself, so rendering needs no access to the definition that was
 * scanned. Equality between errors is defined here too.
 */
#include "cli/parse_error.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "cli/similarity.h"
#include "cli/terminal_controls.h"
#include "cli/texts.h"

namespace tarvel::cli {
namespace {

// What the tip proposes and the usage line names in its place.
struct Suggestion {
  // The views refer to literals or to texts the error refers to, while usage is an owned string
  // because it may be put together for the occasion.
  std::string_view kind;  // the word in the tip: "argument", "command" or "value"
  std::string_view dashes;
  std::string_view name;
  std::string usage;  // what the usage line names: the flag, or the option with its value
};

// The long names of a definition's flags and then its options, the candidates for a
// mistyped long name in that order.
struct LongNames {
  // Offers size() and operator[] over both lists, so most_similar can search them as one sequence
  // without copying names.
  FlagList flags;
  std::span<const OptionSpec> options;
  [[nodiscard]] std::size_t size() const noexcept { return flags.size() + options.size(); }
  [[nodiscard]] std::string_view operator[](std::size_t index) const noexcept {
    // Flags take the first positions: with 3 flags and 2 options, index 4 reads options[1].
    return index < flags.size() ? flags[index].long_name : options[index - flags.size()].long_name;
  }
};

std::string dashed_name(std::string_view name) {
  std::string out;
  out.reserve(2 + name.size());
  out.append("--").append(name);
  return out;
}

// The unfiltered name is compared: what was typed, not what the terminal would have shown.
std::optional<Suggestion> suggestion_for(const ParseError& error) {
  // The candidates here are already names, so the projection hands them back unchanged; the
  // command search below has to pick the name out of each row.
  const auto same = [](std::string_view name) { return name; };
  // The sources are tried in turn, long name, command word, then value, and one without a similar
  // candidate falls through to the next.
  if (error.long_name) {
    const LongNames names{error.known_long_names, error.known_options};
    if (const auto best = most_similar(*error.long_name, names, same)) {
      const std::string_view name = names[*best];
      // The position in the joined list tells flag from option: a flag's usage is its dashed name,
      // while an option's also has to show its value.
      if (*best < names.flags.size()) return Suggestion{"argument", "--", name, dashed_name(name)};
      return Suggestion{"argument", "--", name,
                        option_usage(names.options[*best - names.flags.size()])};
    }
  }
  if (error.command_word) {
    const CommandList& commands = error.known_commands;
    if (const auto best = most_similar(*error.command_word, commands,
                                       [](const CommandSpec& command) { return command.name; })) {
      return Suggestion{"command", "", commands[*best].name, std::string(commands[*best].name)};
    }
  }
  if (error.kind == ParseErrorKind::InvalidValue && !error.possible_values.empty()) {
    if (const auto best = most_similar(error.value, error.possible_values, same)) {
      // The usage stays empty, so the usage line does not name the suggested value and falls back
      // to the error's usage_items.
      return Suggestion{"value", "", error.possible_values[*best], {}};
    }
  }
  return std::nullopt;
}

// Appends the message without a closing newline; the caller adds the spacing. The value is
// filtered for terminal controls wherever it is printed, the argument only when it is the
// unexpected one. There is no default case, so a new kind without a case of its own would print
// nothing here.
void append_message(text::TextBuffer& out, const ParseError& error) {
  switch (error.kind) {
    case ParseErrorKind::UnexpectedArgument:
      out.append("unexpected argument '");
      append_without_terminal_controls(out, error.argument);
      out.append("' found");
      return;
    case ParseErrorKind::UnexpectedAttachedValue:
      out.append("unexpected value '");
      append_without_terminal_controls(out, error.value);
      out.append("' for '").append(error.argument).append("' found; no more were expected");
      return;
    case ParseErrorKind::MissingValue:
      out.append("a value is required for '").append(error.argument);
      out.append("' but none was supplied");
      return;
    case ParseErrorKind::MissingRequired:
      out.append("the following required arguments were not provided:\n").append(error.missing);
      return;
    case ParseErrorKind::InvalidValue:
      out.append("invalid value '");
      append_without_terminal_controls(out, error.value);
      out.append("' for '").append(error.argument).push_back('\'');
      if (!error.reason.empty()) out.append(": ").append(error.reason);
      // With the values "fast" and "slow" this adds a second line reading [possible values: fast,
      // slow], indented by two spaces.
      if (!error.possible_values.empty()) {
        out.append("\n  [possible values: ");
        for (std::size_t index = 0; index < error.possible_values.size(); ++index) {
          if (index > 0) out.append(", ");
          out.append(error.possible_values[index]);
        }
        out.push_back(']');
      }
      return;
    case ParseErrorKind::RepeatedOption:
      out.append("the argument '").append(error.argument);
      out.append("' cannot be used multiple times");
      return;
  }
}

}  // namespace

// Spans have no equality of their own, so those lists are compared element by element; the
// four-iterator form of std::equal also returns false when the lengths differ.
bool operator==(const ParseError& a, const ParseError& b) noexcept {
  return a.kind == b.kind && a.argument == b.argument && a.value == b.value &&
         a.reason == b.reason &&
         std::equal(a.possible_values.begin(), a.possible_values.end(), b.possible_values.begin(),
                    b.possible_values.end()) &&
         a.missing == b.missing && a.hyphen_value == b.hyphen_value &&
         a.hyphen_value_way == b.hyphen_value_way && a.long_name == b.long_name &&
         a.known_long_names == b.known_long_names &&
         std::equal(a.known_options.begin(), a.known_options.end(), b.known_options.begin(),
                    b.known_options.end(),
                    [](const OptionSpec& x, const OptionSpec& y) {
                      // Options count as equal on their two keys alone, so differences in
                      // description, default or accepted values go unnoticed.
                      return x.long_name == y.long_name && x.short_letter == y.short_letter;
                    }) &&
         a.command_word == b.command_word && a.known_commands == b.known_commands &&
         a.invocation_name == b.invocation_name && a.command == b.command &&
         a.usage_flag == b.usage_flag && a.usage_items == b.usage_items;
}

text::TextBuffer render_parse_error(const ParseError& error) {
  // Has to live until the usage line is written, because named may hold a view of its usage
  // string.
  const std::optional<Suggestion> suggestion = suggestion_for(error);

  text::TextBuffer out;
  out.append("error: ");
  append_message(out, error);
  // At most one tip is printed, and a similar name takes precedence over the advice on passing a
  // hyphenated value.
  if (suggestion) {
    out.append("\n\n  tip: a similar ").append(suggestion->kind).append(" exists: '");
    out.append(suggestion->dashes).append(suggestion->name).push_back('\'');
  } else if (error.hyphen_value) {
    out.append("\n\n  tip: to pass '");
    append_without_terminal_controls(out, *error.hyphen_value);
    out.append("' as a value, use '");
    append_without_terminal_controls(out, error.hyphen_value_way);
    out.push_back('\'');
  }
  out.append("\n\n");

  // The usage line names what the diagnostic is about: the flag a value was attached to, the
  // suggestion, or the option or positional at fault. Naming nothing, it shows where a
  // command goes, if commands exist, or the command's whole usage.
  std::array<std::string_view, 2> named;
  // Declared outside the if so that the view stored in named stays valid until append_usage_line
  // has run.
  std::string flag_text;
  std::size_t count = 0;
  if (error.usage_flag) {
    flag_text = dashed_name(*error.usage_flag);
    named[count++] = flag_text;
  }
  // The flag and the suggestion can both be named, flag first. The two fallbacks below require a
  // count of zero, so the count never exceeds the two places in the array.
  if (suggestion && !suggestion->usage.empty()) named[count++] = suggestion->usage;
  if (count == 0 && !error.usage_items.empty()) named[count++] = error.usage_items;
  if (count == 0 && !error.known_commands.empty()) named[count++] = k_command_placeholder;
  // Passes only the filled places; a count of zero gives an empty span.
  append_usage_line(out, error.invocation_name, error.command,
                    std::span<const std::string_view>(named.data(), count));

  // About a command's own arguments, the closing line points to that command's help.
  out.append("\n\nFor more information, try '");
  // For the command deploy with no invocation name this gives 'tarvel deploy --help'; without a
  // command the line suggests plain '--help'.
  if (error.command) {
    if (error.invocation_name) {
      append_without_terminal_controls(out, *error.invocation_name);
    } else {
      out.append(command_name);
    }
    out.push_back(' ').append(*error.command).push_back(' ');
  }
  out.append("--help'.\n");
  return out;
}

}  // namespace tarvel::cli
