#include "cli/texts.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/terminal_controls.h"
#include "text/utf8.h"

namespace tarvel::cli {
namespace {

constexpr char ascii_lower(char letter) {
  return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

constexpr bool is_ascii_upper(char letter) { return letter >= 'A' && letter <= 'Z'; }

// Case-insensitive by short letter, the lowercase form first, so -h comes before -V.
bool lists_before(const BuiltinFlag& a, const BuiltinFlag& b) {
  const char la = ascii_lower(a.short_letter);
  const char lb = ascii_lower(b.short_letter);
  if (la != lb) return la < lb;
  return !is_ascii_upper(a.short_letter) && is_ascii_upper(b.short_letter);
}

constexpr bool is_white_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

std::string option_lines(const std::vector<BuiltinFlag>& flags) {
  std::vector<const BuiltinFlag*> ordered;
  for (const BuiltinFlag& flag : flags) ordered.push_back(&flag);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const BuiltinFlag* a, const BuiltinFlag* b) { return lists_before(*a, *b); });

  std::vector<std::string> forms;
  std::size_t widest = 0;
  for (const BuiltinFlag* flag : ordered) {
    std::string form = "-";
    form += flag->short_letter;
    form += ", --";
    form += flag->long_name;
    widest = std::max(widest, text::decode_scalars(form).size());
    forms.push_back(std::move(form));
  }

  std::string out;
  for (std::size_t index = 0; index < ordered.size(); ++index) {
    if (index > 0) out += '\n';
    out += "  ";
    out += forms[index];
    out.append(widest - text::decode_scalars(forms[index]).size() + 2, ' ');
    out += ordered[index]->description;
  }
  return out;
}

}  // namespace

std::string help_text(const CommandDefinition& definition,
                      const std::optional<std::string>& invocation_name) {
  CommandDefinition finalised = definition;
  finalise(finalised);

  std::string out;
  if (finalised.about) {
    out += *finalised.about;
    out += "\n\n";
  }
  out += usage_line(invocation_name, {});
  out += "\n\nOptions:\n";
  out += option_lines(finalised.flags);
  while (!out.empty() && is_white_space(out.back())) out.pop_back();
  out += '\n';
  return out;
}

std::string usage_line(const std::optional<std::string>& invocation_name,
                       std::span<const std::string> named_long_names) {
  std::string out = "Usage: ";
  // Only the name is filtered, and nothing is trimmed from it: its own white space stays.
  out += invocation_name ? strip_terminal_controls(*invocation_name) : std::string(command_name);
  for (const std::string& name : named_long_names) {
    out += " --";
    out += name;
  }
  return out;
}

std::string version_text() {
  const CommandDefinition definition = cli_definition();
  std::string out = definition.name;
  out += ' ';
  out += definition.version.value_or("");
  out += '\n';
  return out;
}

}  // namespace tarvel::cli
