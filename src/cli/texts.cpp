#include "cli/texts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "cli/terminal_controls.h"
#include "text/utf8.h"

namespace tarvel::cli {
namespace {

constexpr char ascii_lower(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

constexpr bool is_ascii_upper(char letter) { return letter >= 'A' && letter <= 'Z'; }

// One line of the options section: a flag, or an option with its value.
struct OptionEntry {
  char short_letter;
  std::string_view long_name;
  std::string_view value_name;  // empty for a flag
  std::string_view description;
  std::optional<std::string_view> default_value;
  std::span<const std::string_view> possible_values;
};

// An entry without a short form is listed by the first letter of its long name.
char listing_letter(const OptionEntry& entry) {
  if (entry.short_letter != '\0') return entry.short_letter;
  return entry.long_name.empty() ? '\0' : entry.long_name.front();
}

// Case-insensitive by letter, the lowercase form first, so -h comes before -V.
bool lists_before(const OptionEntry& a, const OptionEntry& b) {
  const char letter_a = listing_letter(a);
  const char letter_b = listing_letter(b);
  const char la = ascii_lower(letter_a);
  const char lb = ascii_lower(letter_b);
  if (la != lb) return la < lb;
  return !is_ascii_upper(letter_a) && is_ascii_upper(letter_b);
}

constexpr bool is_white_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

// The width of an entry's option text, "-h, --help", "    --long" or "-t, --times <N>".
std::size_t option_width(const OptionEntry& entry) {
  std::size_t width = 6 + text::scalar_count(entry.long_name);
  if (!entry.value_name.empty()) width += 3 + text::scalar_count(entry.value_name);
  return width;
}

void append_option(text::TextBuffer& out, const OptionEntry& entry) {
  if (entry.short_letter != '\0') {
    out.push_back('-').push_back(entry.short_letter).append(", ");
  } else {
    out.append("    ");
  }
  out.append("--").append(entry.long_name);
  if (!entry.value_name.empty()) out.append(" <").append(entry.value_name).push_back('>');
}

void append_possible_values(text::TextBuffer& out, std::span<const std::string_view> values) {
  out.append("[possible values: ");
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (index > 0) out.append(", ");
    out.append(values[index]);
  }
  out.push_back(']');
}

void append_description(text::TextBuffer& out, const OptionEntry& entry) {
  out.append(entry.description);
  if (entry.default_value) out.append(" [default: ").append(*entry.default_value).push_back(']');
  if (!entry.possible_values.empty()) {
    out.push_back(' ');
    append_possible_values(out, entry.possible_values);
  }
}

// Each section lists one entry a line: two spaces, the entry, padding to two spaces past the
// section's widest entry, and the description, so the descriptions start in one column.
// The entry at `index` in key-table order: the flags, then the options.
OptionEntry entry_at(const CommandDefinition& shown, std::size_t index) {
  if (index < shown.flags.size()) {
    const Flag flag = shown.flags[index];
    return {flag.short_letter, flag.long_name, {}, flag.description, std::nullopt, {}};
  }
  const OptionSpec& option = shown.options[index - shown.flags.size()];
  return {option.short_letter, option.long_name,     option.value_name,
          option.description,  option.default_value, option.possible_values};
}

void append_options(text::TextBuffer& out, const CommandDefinition& shown) {
  // Positions in key-table order, sorted into listing order; at most the two built-in flags
  // and the declared flags and options. Kept as small integers and each entry made when it
  // is needed: an array of entries would construct every element first, on every help.
  constexpr std::size_t k_most = 2 + 2 * k_most_declared_flags;
  std::array<std::uint8_t, k_most> order;  // NOLINT: filled below
  static_assert(k_most <= 256);
  const std::size_t count = std::min(shown.flags.size() + shown.options.size(), k_most);
  std::size_t widest = 0;
  for (std::size_t index = 0; index < count; ++index) {
    // An insertion sort: stable, and a few entries need no more (nor a buffer from the heap).
    const OptionEntry entry = entry_at(shown, index);
    widest = std::max(widest, option_width(entry));
    std::size_t at = index;
    for (; at > 0 && lists_before(entry, entry_at(shown, order[at - 1])); --at) {
      order[at] = order[at - 1];
    }
    order[at] = static_cast<std::uint8_t>(index);
  }
  out.append("Options:\n");
  for (std::size_t index = 0; index < count; ++index) {
    const OptionEntry entry = entry_at(shown, order[index]);
    out.append("  ");
    append_option(out, entry);
    out.append(widest - option_width(entry) + 2, ' ');
    append_description(out, entry);
    out.push_back('\n');
  }
}

void append_positionals(text::TextBuffer& out, std::span<const PositionalSpec> positionals) {
  std::size_t widest = 0;
  for (const PositionalSpec& positional : positionals) {
    widest = std::max(widest, text::scalar_count(positional_usage(positional)));
  }
  out.append("Arguments:\n");
  for (const PositionalSpec& positional : positionals) {
    const std::string usage = positional_usage(positional);
    out.append("  ").append(usage);
    out.append(widest - text::scalar_count(usage) + 2, ' ');
    out.append(positional.description).push_back('\n');
  }
}

void append_commands(text::TextBuffer& out, const CommandList& commands) {
  std::size_t widest = 0;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    widest = std::max(widest, text::scalar_count(commands[index].name));
  }
  out.append("Commands:\n");
  for (std::size_t index = 0; index < commands.size(); ++index) {
    const CommandSpec& command = commands[index];
    out.append("  ").append(command.name);
    out.append(widest - text::scalar_count(command.name) + 2, ' ');
    out.append(command.description).push_back('\n');
  }
}

}  // namespace

text::TextBuffer help_text(const CommandDefinition& definition,
                           std::optional<std::string_view> invocation_name) {
  const CommandDefinition shown = finalised(definition);
  text::TextBuffer out;
  if (shown.about) out.append(*shown.about).append("\n\n");
  text::TextBuffer items;
  if (shown.is_subcommand) append_command_usage(items, shown);
  const std::array<std::string_view, 1> placeholder = {
      shown.commands.empty() ? items.view() : k_command_placeholder};
  append_usage_line(
      out, invocation_name,
      shown.is_subcommand ? std::optional<std::string_view>(shown.name) : std::nullopt,
      placeholder.front().empty() ? std::span<const std::string_view>()
                                  : std::span<const std::string_view>(placeholder));
  out.append("\n\n");
  if (!shown.commands.empty()) {
    append_commands(out, shown.commands);
    out.push_back('\n');
  }
  if (!shown.positionals.empty()) {
    append_positionals(out, shown.positionals);
    out.push_back('\n');
  }
  append_options(out, shown);
  while (!out.empty() && is_white_space(out.back())) out.pop_back();
  out.push_back('\n');
  return out;
}

void append_usage_line(text::TextBuffer& out, std::optional<std::string_view> invocation_name,
                       std::optional<std::string_view> command,
                       std::span<const std::string_view> named) {
  out.append("Usage: ");
  // Only the name is filtered, and nothing is trimmed from it: its own white space stays.
  if (invocation_name) {
    append_without_terminal_controls(out, *invocation_name);
  } else {
    out.append(command_name);
  }
  if (command) out.push_back(' ').append(*command);
  for (const std::string_view item : named) out.push_back(' ').append(item);
}

std::string usage_line(std::optional<std::string_view> invocation_name,
                       std::optional<std::string_view> command,
                       std::span<const std::string_view> named) {
  text::TextBuffer out;
  append_usage_line(out, invocation_name, command, named);
  return out.str();
}

std::string option_usage(const OptionSpec& option) {
  std::string out;
  out.reserve(5 + option.long_name.size() + option.value_name.size());
  out.append("--").append(option.long_name).append(" <").append(option.value_name).append(">");
  return out;
}

std::string positional_usage(const PositionalSpec& positional) {
  const bool required = must_be_given(positional.arity);
  std::string out;
  out.reserve(5 + positional.value_name.size());
  out.push_back(required ? '<' : '[');
  out.append(positional.value_name);
  out.push_back(required ? '>' : ']');
  if (takes_many(positional.arity)) out.append("...");
  return out;
}

void append_command_usage(text::TextBuffer& out, const CommandDefinition& definition) {
  const std::size_t start = out.size();
  const auto item = [&](std::string_view text) {
    if (out.size() > start) out.push_back(' ');
    out.append(text);
  };
  if (has_optional_options(definition)) item("[OPTIONS]");
  for (const OptionSpec& option : definition.options) {
    if (option.required) item(option_usage(option));
  }
  for (const PositionalSpec& positional : definition.positionals) {
    item(positional_usage(positional));
  }
}

std::string version_text() {
  const CommandDefinition definition = cli_definition();
  std::string out(definition.name);
  out += ' ';
  out += definition.version.value_or("");
  out += '\n';
  return out;
}

}  // namespace tarvel::cli
