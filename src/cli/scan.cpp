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

// Each argument either decides the outcome, which the scan then writes in place (a parse
// error is a sizeable value, and moving it through each step costs more than the rest of a
// rejected run's scan), or is consumed and the scan goes on.
class Scan {
 public:
  Scan(CommandDefinition& top, std::optional<std::string_view> invocation_name,
       ParseOutcome& outcome)
      : definition_(&top), invocation_name_(invocation_name), outcome_(outcome) {}

  // True once the argument has decided the outcome.
  bool argument(std::string_view argument, std::size_t position) {
    if (escape_seen_) {
      // After "--" everything would go to an argument slot, and there are none.
      reject(text::to_valid_utf8(argument));
      return true;
    }
    if (argument == "--") {
      escape_seen_ = true;
      return false;
    }
    if (argument.size() > 2 && argument.starts_with("--")) return long_flag(argument.substr(2));
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      return short_cluster(argument.substr(1));
    }
    return word(argument, position);
  }

  void end(std::span<const std::string_view> arguments) {
    if (command_) {
      outcome_ = CommandChosen{*command_, given_, arguments.subspan(command_position_ + 1)};
    }
  }

 private:
  ParseError& reject(std::string argument,
                     ParseErrorKind kind = ParseErrorKind::UnexpectedArgument) {
    ParseError& made = outcome_.emplace<Rejected>().error;
    made.kind = kind;
    made.argument = std::move(argument);
    made.known_long_names = definition_->flags;
    made.known_commands = definition_->commands;
    made.invocation_name = invocation_name_;
    if (command_) made.command = definition_->name;
    return made;
  }

  // A flag that decides ends the scan; a declared flag is recorded and the scan goes on.
  bool flag_given(std::size_t index, bool long_form) {
    const Flag flag = definition_->flags[index];
    switch (flag.role) {
      case FlagRole::Help:
        outcome_ = HelpRequested{invocation_name_, long_form, command_};
        return true;
      case FlagRole::Version:
        outcome_ = VersionRequested{long_form};
        return true;
      case FlagRole::Declared:
        break;
    }
    given_.add(definition_->flags.declared_index(index));
    return false;
  }

  bool long_flag(std::string_view after_dashes) {
    const std::size_t equals = after_dashes.find('=');
    const std::string_view name = after_dashes.substr(0, equals);
    // The keys are valid UTF-8, so a name that is not never matches one.
    const std::optional<std::size_t> index = find_flag(definition_->flags, KeyKind::Long, name);
    if (!index) {
      // The value of an unknown flag is never shown: --hepl=3 is reported as --hepl.
      std::string shown_name = text::to_valid_utf8(name);
      ParseError& unknown = reject(dashed("--", shown_name));
      unknown.long_name = std::move(shown_name);
      return true;
    }
    if (equals == std::string_view::npos) return flag_given(*index, true);
    const std::string_view long_name = definition_->flags[*index].long_name;
    ParseError& attached = reject(dashed("--", long_name), ParseErrorKind::UnexpectedAttachedValue);
    attached.value = text::to_valid_utf8(after_dashes.substr(equals + 1));
    attached.usage_flag = long_name;
    return true;
  }

  // The items of a cluster are looked up in order; a help or version letter decides at once,
  // so on the top level, where every flag decides, only the first item matters: -hV is a help
  // request and -xh is rejected as -x.
  bool short_cluster(std::string_view after_dash) {
    std::string_view rest = after_dash;
    while (!rest.empty()) {
      const text::Utf8Step item = text::decode_step(rest);
      if (!item.valid) {
        // The invalid remainder is the cluster's last item, shown whole.
        reject(dashed("-", text::to_valid_utf8(rest)));
        return true;
      }
      const std::string_view letter = rest.substr(0, item.length);
      const std::optional<std::size_t> index =
          find_flag(definition_->flags, KeyKind::Short, letter);
      if (!index) {
        reject(dashed("-", letter));
        return true;
      }
      if (flag_given(*index, false)) return true;
      rest.remove_prefix(item.length);
    }
    return false;
  }

  // A lone "-", the empty argument or a bare word: it can only be the name of a command, and
  // only where no command has been named yet.
  bool word(std::string_view argument, std::size_t position) {
    if (command_ || definition_->commands.empty()) {
      reject(text::to_valid_utf8(argument));
      return true;
    }
    const CommandList commands = definition_->commands;
    if (const std::optional<std::size_t> index = find_command(commands, argument)) {
      command_ = *index;
      command_position_ = position;
      command_definition_ = finalised(command_definition(commands[*index]));
      definition_ = &command_definition_;
      return false;
    }
    std::string shown = text::to_valid_utf8(argument);
    ParseError& unknown = reject(shown);
    unknown.command_word = std::move(shown);
    return true;
  }

  const CommandDefinition* definition_;
  std::optional<std::string_view> invocation_name_;
  ParseOutcome& outcome_;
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
  ParseOutcome outcome = Parsed{};
  if (arguments.empty()) return outcome;

  Scan scan(definition, invocation_name(arguments.front()), outcome);
  for (std::size_t position = 1; position < arguments.size(); ++position) {
    if (scan.argument(arguments[position], position)) return outcome;
  }
  scan.end(arguments);
  return outcome;
}

std::optional<std::string_view> invocation_name(std::string_view invocation_path) {
  // The last component that is neither empty (repeated or trailing separators) nor ".";
  // a path made only of those, such as "/", "." or "./", has no final component.
  std::size_t end = invocation_path.size();
  while (end > 0) {
    const std::size_t separator = invocation_path.rfind('/', end - 1);
    const std::size_t start = separator == std::string_view::npos ? 0 : separator + 1;
    const std::string_view component = invocation_path.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (component == ".." || !text::is_valid_utf8(component)) return std::nullopt;
      return component;
    }
    if (start == 0) break;
    end = start - 1;
  }
  return std::nullopt;
}

}  // namespace tarvel::cli
