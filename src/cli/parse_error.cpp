#include "cli/parse_error.h"

#include <array>
#include <cstddef>

#include "cli/similarity.h"
#include "cli/terminal_controls.h"
#include "cli/texts.h"

namespace tarvel::cli {
namespace {

// What the tip proposes and the usage line names in its place.
struct Suggestion {
  std::string_view kind;  // the word in the tip: "argument" or "command"
  std::string_view dashes;
  std::string_view name;
};

// The unfiltered name is compared: what was typed, not what the terminal would have shown.
std::optional<Suggestion> suggestion_for(const ParseError& error) {
  if (error.long_name) {
    const FlagList& flags = error.known_long_names;
    if (const auto best = most_similar(*error.long_name, flags,
                                       [](const Flag& flag) { return flag.long_name; })) {
      return Suggestion{"argument", "--", flags[*best].long_name};
    }
  }
  if (error.command_word) {
    const CommandList& commands = error.known_commands;
    if (const auto best = most_similar(*error.command_word, commands,
                                       [](const CommandSpec& command) { return command.name; })) {
      return Suggestion{"command", "", commands[*best].name};
    }
  }
  return std::nullopt;
}

}  // namespace

text::TextBuffer render_parse_error(const ParseError& error) {
  const std::optional<Suggestion> suggestion = suggestion_for(error);

  text::TextBuffer out;
  out.append("error: ");
  if (error.kind == ParseErrorKind::UnexpectedArgument) {
    out.append("unexpected argument '");
    append_without_terminal_controls(out, error.argument);
    out.append("' found");
  } else {
    out.append("unexpected value '");
    append_without_terminal_controls(out, error.value);
    out.append("' for '").append(error.argument).append("' found; no more were expected");
  }
  if (suggestion) {
    out.append("\n\n  tip: a similar ").append(suggestion->kind).append(" exists: '");
    out.append(suggestion->dashes).append(suggestion->name).push_back('\'');
  }
  out.append("\n\n");

  // The usage line names what the diagnostic is about: the flag a value was attached to, or
  // the suggestion. Naming nothing, it shows where a command goes, if commands exist.
  std::array<std::string, 2> named_texts;
  std::array<std::string_view, 2> named;
  std::size_t count = 0;
  const auto name = [&](std::string_view dashes, std::string_view item) {
    if (dashes.empty()) {
      named[count++] = item;
      return;
    }
    named_texts[count].append(dashes).append(item);
    named[count] = named_texts[count];
    ++count;
  };
  if (error.usage_flag) name("--", *error.usage_flag);
  if (suggestion) name(suggestion->dashes, suggestion->name);
  if (count == 0 && !error.known_commands.empty()) name("", k_command_placeholder);
  append_usage_line(out, error.invocation_name, error.command,
                    std::span<const std::string_view>(named.data(), count));
  out.append("\n\nFor more information, try '--help'.\n");
  return out;
}

}  // namespace tarvel::cli
