#include "cli/texts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "cli/terminal_controls.h"
#include "text/utf8.h"

namespace tarvel::cli {
namespace {

constexpr char ascii_lower(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

constexpr bool is_ascii_upper(char letter) { return letter >= 'A' && letter <= 'Z'; }

// A flag without a short form is listed by the first letter of its long name.
char listing_letter(const Flag& flag) {
  if (flag.short_letter != '\0') return flag.short_letter;
  return flag.long_name.empty() ? '\0' : flag.long_name.front();
}

// Case-insensitive by letter, the lowercase form first, so -h comes before -V.
bool lists_before(const Flag& a, const Flag& b) {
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

// The width of a flag's option text, "-h, --help" or "    --long".
std::size_t option_width(const Flag& flag) { return 6 + text::scalar_count(flag.long_name); }

void append_option(text::TextBuffer& out, const Flag& flag) {
  if (flag.short_letter != '\0') {
    out.push_back('-').push_back(flag.short_letter).append(", ");
  } else {
    out.append("    ");
  }
  out.append("--").append(flag.long_name);
}

// Each section lists one entry a line: two spaces, the entry, padding to two spaces past the
// section's widest entry, and the description, so the descriptions start in one column.
void append_options(text::TextBuffer& out, const FlagList& flags) {
  // Positions in key-table order, sorted into listing order; at most the two built-in flags
  // and the declared ones. Kept as plain integers: an array of flags would construct every
  // element first.
  std::array<std::size_t, 2 + k_most_declared_flags> order;  // NOLINT: filled below
  const std::size_t count = std::min(flags.size(), order.size());
  std::size_t widest = 0;
  for (std::size_t index = 0; index < count; ++index) {
    // An insertion sort: stable, and a few flags need no more (nor a buffer from the heap).
    const Flag flag = flags[index];
    widest = std::max(widest, option_width(flag));
    std::size_t at = index;
    for (; at > 0 && lists_before(flag, flags[order[at - 1]]); --at) order[at] = order[at - 1];
    order[at] = index;
  }
  out.append("Options:\n");
  for (std::size_t index = 0; index < count; ++index) {
    const Flag flag = flags[order[index]];
    out.append("  ");
    append_option(out, flag);
    out.append(widest - option_width(flag) + 2, ' ');
    out.append(flag.description).push_back('\n');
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
  const std::array<std::string_view, 1> placeholder = {k_command_placeholder};
  append_usage_line(
      out, invocation_name,
      shown.is_subcommand ? std::optional<std::string_view>(shown.name) : std::nullopt,
      shown.commands.empty() ? std::span<const std::string_view>()
                             : std::span<const std::string_view>(placeholder));
  out.append("\n\n");
  if (!shown.commands.empty()) {
    append_commands(out, shown.commands);
    out.push_back('\n');
  }
  append_options(out, shown.flags);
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

std::string version_text() {
  const CommandDefinition definition = cli_definition();
  std::string out(definition.name);
  out += ' ';
  out += definition.version.value_or("");
  out += '\n';
  return out;
}

}  // namespace tarvel::cli
