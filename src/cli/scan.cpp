#include "cli/scan.h"

#include <cstddef>
#include <string>
#include <utility>

#include "text/utf8.h"

namespace tarvel::cli {
namespace {

// Appending to a reserved string rather than `"--" + name`: g++ 12 at -O2 reports a false
// -Wrestrict overlap inside operator+ for a literal joined to a string.
std::string dashed(std::string_view dashes, std::string_view name) {
  std::string out;
  out.reserve(dashes.size() + name.size());
  out.append(dashes).append(name);
  return out;
}

// One argument either decides the outcome or is consumed and the scan goes on.
using Step = std::optional<ParseOutcome>;

class Scan {
 public:
  Scan(CommandDefinition& top, std::optional<std::string_view> invocation_name)
      : definition_(&top), invocation_name_(invocation_name) {}

  Step argument(std::string_view argument, std::size_t position) {
    if (escape_seen_) {
      // After "--" everything would go to an argument slot, and there are none.
      return reject(text::to_valid_utf8(argument));
    }
    if (argument == "--") {
      escape_seen_ = true;
      return std::nullopt;
    }
    if (argument.size() > 2 && argument.starts_with("--")) return long_flag(argument.substr(2));
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      return short_cluster(argument.substr(1));
    }
    return word(argument, position);
  }

  ParseOutcome end(std::span<const std::string_view> arguments) const {
    if (!command_) return Parsed{};
    return CommandChosen{*command_, given_, arguments.subspan(command_position_ + 1)};
  }

 private:
  [[nodiscard]] ParseError error(ParseErrorKind kind, std::string argument) const {
    ParseError made{};
    made.kind = kind;
    made.argument = std::move(argument);
    made.known_long_names = definition_->flags;
    made.known_commands = definition_->commands;
    made.invocation_name = invocation_name_;
    if (command_) made.command = definition_->name;
    return made;
  }

  [[nodiscard]] Step reject(std::string argument) const {
    return Rejected{error(ParseErrorKind::UnexpectedArgument, std::move(argument))};
  }

  // A flag that decides ends the scan; a declared flag is recorded and the scan goes on.
  [[nodiscard]] Step flag_given(std::size_t index, bool long_form) {
    const Flag flag = definition_->flags[index];
    switch (flag.role) {
      case FlagRole::Help:
        return HelpRequested{invocation_name_, long_form, command_};
      case FlagRole::Version:
        return VersionRequested{long_form};
      case FlagRole::Declared:
        break;
    }
    given_.add(definition_->flags.declared_index(index));
    return std::nullopt;
  }

  [[nodiscard]] Step long_flag(std::string_view after_dashes) {
    const std::size_t equals = after_dashes.find('=');
    const std::string_view name = after_dashes.substr(0, equals);
    // The keys are valid UTF-8, so a name that is not never matches one.
    const std::optional<std::size_t> index = find_flag(definition_->flags, KeyKind::Long, name);
    if (!index) {
      // The value of an unknown flag is never shown: --hepl=3 is reported as --hepl.
      std::string shown_name = text::to_valid_utf8(name);
      ParseError unknown = error(ParseErrorKind::UnexpectedArgument, dashed("--", shown_name));
      unknown.long_name = std::move(shown_name);
      return Rejected{std::move(unknown)};
    }
    if (equals == std::string_view::npos) return flag_given(*index, true);
    const std::string_view long_name = definition_->flags[*index].long_name;
    ParseError attached = error(ParseErrorKind::UnexpectedAttachedValue, dashed("--", long_name));
    attached.value = text::to_valid_utf8(after_dashes.substr(equals + 1));
    attached.usage_flag = long_name;
    return Rejected{std::move(attached)};
  }

  // The items of a cluster are looked up in order; a help or version letter decides at once,
  // so on the top level, where every flag decides, only the first item matters: -hV is a help
  // request and -xh is rejected as -x.
  [[nodiscard]] Step short_cluster(std::string_view after_dash) {
    std::string_view rest = after_dash;
    while (!rest.empty()) {
      const text::Utf8Step item = text::decode_step(rest);
      if (!item.valid) {
        // The invalid remainder is the cluster's last item, shown whole.
        return reject(dashed("-", text::to_valid_utf8(rest)));
      }
      const std::string_view letter = rest.substr(0, item.length);
      const std::optional<std::size_t> index =
          find_flag(definition_->flags, KeyKind::Short, letter);
      if (!index) return reject(dashed("-", letter));
      if (Step decided = flag_given(*index, false)) return decided;
      rest.remove_prefix(item.length);
    }
    return std::nullopt;
  }

  // A lone "-", the empty argument or a bare word: it can only be the name of a command, and
  // only where no command has been named yet.
  [[nodiscard]] Step word(std::string_view argument, std::size_t position) {
    if (command_ || definition_->commands.empty()) return reject(text::to_valid_utf8(argument));
    const CommandList commands = definition_->commands;
    if (const std::optional<std::size_t> index = find_command(commands, argument)) {
      command_ = *index;
      command_position_ = position;
      command_definition_ = finalised(command_definition(commands[*index]));
      definition_ = &command_definition_;
      return std::nullopt;
    }
    std::string shown = text::to_valid_utf8(argument);
    ParseError unknown = error(ParseErrorKind::UnexpectedArgument, shown);
    unknown.command_word = std::move(shown);
    return Rejected{std::move(unknown)};
  }

  const CommandDefinition* definition_;
  std::optional<std::string_view> invocation_name_;
  bool escape_seen_ = false;
  std::optional<std::size_t> command_;
  std::size_t command_position_ = 0;
  CommandDefinition command_definition_;
  FlagSet given_;
};

}  // namespace

ParseOutcome scan_arguments(CommandDefinition& definition,
                            std::span<const std::string_view> arguments) {
  finalise(definition);
  if (arguments.empty()) return Parsed{};

  Scan scan(definition, invocation_name(arguments.front()));
  for (std::size_t position = 1; position < arguments.size(); ++position) {
    if (Step decided = scan.argument(arguments[position], position)) return std::move(*decided);
  }
  return scan.end(arguments);
}

std::optional<std::string_view> invocation_name(std::string_view invocation_path) {
  // Empty components (repeated or trailing separators) and "." components carry no name;
  // a path made only of them, such as "/", "." or "./", has no final component.
  std::string_view last;
  std::size_t start = 0;
  while (start <= invocation_path.size()) {
    std::size_t end = invocation_path.find('/', start);
    if (end == std::string_view::npos) end = invocation_path.size();
    const std::string_view component = invocation_path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  if (!text::is_valid_utf8(last)) return std::nullopt;
  return last;
}

}  // namespace tarvel::cli
