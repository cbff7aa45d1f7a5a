#include "cli/scan.h"

#include <cstddef>
#include <string>
#include <utility>

#include "cli/texts.h"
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

// The word that asks for the help of a command, when no command of the table has that name.
constexpr std::string_view k_help_word = "help";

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
    if (remainder_started_) return positional(argument);
    if (pending_option_) return pending_value(argument);
    if (escape_seen_) {
      // After "--" everything goes to a positional, and the top level has none.
      if (command_) return positional(argument);
      reject(text::to_valid_utf8(argument));
      return true;
    }
    if (argument == "--") {
      escape_seen_ = true;
      return false;
    }
    if (argument.size() > 2 && argument.starts_with("--")) {
      return long_flag(argument, argument.substr(2));
    }
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      return short_cluster(argument, argument.substr(1));
    }
    return word(argument, position);
  }

  // True when the end of the arguments decided the outcome: an option still waits for its
  // value, or something required is missing.
  bool end(std::span<const std::string_view> arguments) {
    if (pending_option_) {
      missing_value(*pending_option_, std::nullopt);
      return true;
    }
    if (help_word_) {
      outcome_ = HelpRequested{invocation_name_, true, help_command_};
      return true;
    }
    if (!command_) return false;
    if (missing_required()) return true;
    close_positionals();
    outcome_ = CommandChosen{*command_, std::move(given_), invocation_name_,
                             arguments.subspan(command_position_ + 1)};
    return true;
  }

 private:
  ParseError& reject(std::string argument,
                     ParseErrorKind kind = ParseErrorKind::UnexpectedArgument) {
    ParseError& made = outcome_.emplace<Rejected>().error;
    made.kind = kind;
    made.argument = std::move(argument);
    made.known_long_names = definition_->flags;
    made.known_options = definition_->options;
    made.known_commands = definition_->commands;
    made.invocation_name = invocation_name_;
    if (command_) {
      made.command = definition_->name;
      with_command_usage(made);
    }
    return made;
  }

  // A rejected argument that starts with "-", where a positional could have taken it.
  void offer_as_positional(ParseError& error, std::string_view argument) {
    if (!command_ || slot_ >= definition_->positionals.size()) return;
    std::string shown = text::to_valid_utf8(argument);
    error.hyphen_value_way = dashed("-- ", shown);
    error.hyphen_value = std::move(shown);
  }

  // The whole usage of the command, for an error that names nothing in particular.
  void with_command_usage(ParseError& error) {
    if (!command_) return;
    text::TextBuffer items;
    append_command_usage(items, *definition_);
    error.usage_items = items.str();
  }

  // A flag that decides ends the scan; a declared flag is recorded and the scan goes on.
  bool flag_given(std::size_t index, bool long_form) {
    const Flag flag = definition_->flags[index];
    switch (flag.role) {
      case FlagRole::Help:
        // After the help word, a help flag asks for the help of the command named there.
        outcome_ = HelpRequested{invocation_name_, long_form, command_ ? command_ : help_command_};
        return true;
      case FlagRole::Version:
        outcome_ = VersionRequested{long_form};
        return true;
      case FlagRole::Declared:
        break;
    }
    given_.flags.add(definition_->flags.declared_index(index));
    return false;
  }

  bool attached_to_flag(std::size_t index, std::string_view value) {
    const std::string_view long_name = definition_->flags[index].long_name;
    ParseError& attached = reject(dashed("--", long_name), ParseErrorKind::UnexpectedAttachedValue);
    attached.value = text::to_valid_utf8(value);
    attached.usage_flag = long_name;
    return true;
  }

  ParseError& about_option(std::size_t index, ParseErrorKind kind) {
    const std::string usage = option_usage(definition_->options[index]);
    ParseError& error = reject(usage, kind);
    error.usage_items = usage;
    return error;
  }

  void missing_value(std::size_t index, std::optional<std::string_view> hyphen_argument) {
    ParseError& error = about_option(index, ParseErrorKind::MissingValue);
    if (hyphen_argument) {
      std::string shown = text::to_valid_utf8(*hyphen_argument);
      error.hyphen_value_way = dashed("--", definition_->options[index].long_name);
      error.hyphen_value_way.append("=").append(shown);
      error.hyphen_value = std::move(shown);
    }
  }

  bool option_value(std::size_t index, std::string_view value) {
    const OptionSpec& option = definition_->options[index];
    if (given_.values[index] && !option.repeatable) {
      about_option(index, ParseErrorKind::RepeatedOption);
      return true;
    }
    if (!option.possible_values.empty()) {
      bool possible = false;
      for (const std::string_view candidate : option.possible_values)
        possible |= candidate == value;
      if (!possible) {
        ParseError& invalid = about_option(index, ParseErrorKind::InvalidValue);
        invalid.value = text::to_valid_utf8(value);
        invalid.possible_values = option.possible_values;
        return true;
      }
    }
    given_.values[index] = value;
    if (option.repeatable) given_.repeated[index].push_back(value);
    return false;
  }

  // The argument after an option that takes a value; one that starts with "-" is never taken
  // for it (a lone "-" is, as the conventional name of a standard stream).
  bool pending_value(std::string_view argument) {
    const std::size_t index = *pending_option_;
    pending_option_.reset();
    if (argument.size() > 1 && argument[0] == '-') {
      missing_value(index, argument);
      return true;
    }
    return option_value(index, argument);
  }

  bool long_flag(std::string_view argument, std::string_view after_dashes) {
    const std::size_t equals = after_dashes.find('=');
    const std::string_view name = after_dashes.substr(0, equals);
    // The keys are valid UTF-8, so a name that is not never matches one.
    if (const std::optional<std::size_t> index =
            find_flag(definition_->flags, KeyKind::Long, name)) {
      if (equals == std::string_view::npos) return flag_given(*index, true);
      return attached_to_flag(*index, after_dashes.substr(equals + 1));
    }
    if (const std::optional<std::size_t> index =
            find_option(definition_->options, KeyKind::Long, name)) {
      if (equals != std::string_view::npos) {
        return option_value(*index, after_dashes.substr(equals + 1));
      }
      pending_option_ = *index;
      return false;
    }
    // The value of an unknown flag is never shown: --hepl=3 is reported as --hepl.
    std::string shown_name = text::to_valid_utf8(name);
    ParseError& unknown = reject(dashed("--", shown_name));
    unknown.long_name = std::move(shown_name);
    offer_as_positional(unknown, argument);
    return true;
  }

  // The items of a cluster are looked up in order; a help or version letter decides at once,
  // so on the top level, where every flag decides, only the first item matters: -hV is a help
  // request and -xh is rejected as -x. An option's letter takes the rest of the cluster as its
  // value (after one "=", if the rest starts with it), or the next argument when it is last.
  // A rejected item is quoted with the letters before it, as typed: -fx as -fx.
  bool short_cluster(std::string_view argument, std::string_view after_dash) {
    std::string_view rest = after_dash;
    while (!rest.empty()) {
      const std::size_t typed = after_dash.size() - rest.size();
      const text::Utf8Step item = text::decode_step(rest);
      if (!item.valid) {
        // The invalid remainder is the cluster's last item, shown whole.
        ParseError& invalid = reject(dashed("-", text::to_valid_utf8(after_dash)));
        offer_as_positional(invalid, argument);
        return true;
      }
      const std::string_view letter = rest.substr(0, item.length);
      rest.remove_prefix(item.length);
      if (const std::optional<std::size_t> index =
              find_flag(definition_->flags, KeyKind::Short, letter)) {
        if (flag_given(*index, false)) return true;
        // Only a declared flag gets here: the built-in ones decide.
        if (rest.starts_with('=')) return attached_to_flag(*index, rest.substr(1));
        continue;
      }
      if (const std::optional<std::size_t> index =
              find_option(definition_->options, KeyKind::Short, letter)) {
        if (rest.empty()) {
          pending_option_ = *index;
          return false;
        }
        if (rest.starts_with('=')) rest.remove_prefix(1);
        return option_value(*index, rest);
      }
      ParseError& unknown =
          reject(dashed("-", text::to_valid_utf8(after_dash.substr(0, typed + item.length))));
      offer_as_positional(unknown, argument);
      return true;
    }
    return false;
  }

  bool positional(std::string_view argument) {
    const std::span<const PositionalSpec> slots = definition_->positionals;
    if (slot_ >= slots.size()) {
      reject(text::to_valid_utf8(argument));
      return true;
    }
    given_.positionals.push_back(argument);
    if (slots[slot_].arity == Arity::Remainder) {
      remainder_started_ = true;
    } else if (!takes_many(slots[slot_].arity)) {
      given_.positional_ends.push_back(given_.positionals.size());
      ++slot_;
      // Whatever follows the argument that filled the positional before a remainder is its.
      if (slot_ < slots.size() && slots[slot_].arity == Arity::Remainder) {
        remainder_started_ = true;
      }
    }
    return false;
  }

  void close_positionals() {
    while (given_.positional_ends.size() < definition_->positionals.size()) {
      given_.positional_ends.push_back(given_.positionals.size());
    }
  }

  bool missing_required() {
    std::string missing;
    std::string usage;
    const auto add = [&](const std::string& item) {
      missing.append("  ").append(item).push_back('\n');
      if (!usage.empty()) usage.push_back(' ');
      usage.append(item);
    };
    for (std::size_t index = 0; index < definition_->options.size(); ++index) {
      const OptionSpec& option = definition_->options[index];
      if (option.required && !given_.values[index]) add(option_usage(option));
    }
    // The slots before the current one were filled; the current one, the last, may hold a
    // run of arguments since the end of the slot before it.
    const std::span<const PositionalSpec> slots = definition_->positionals;
    const std::size_t run_start =
        given_.positional_ends.empty() ? 0 : given_.positional_ends.back();
    for (std::size_t index = slot_; index < slots.size(); ++index) {
      const bool run_given = index == slot_ && given_.positionals.size() > run_start;
      if (!run_given && must_be_given(slots[index].arity)) add(positional_usage(slots[index]));
    }
    if (missing.empty()) return false;
    missing.pop_back();
    ParseError& error = reject({}, ParseErrorKind::MissingRequired);
    error.missing = std::move(missing);
    error.usage_items = std::move(usage);
    return true;
  }

  // A lone "-", the empty argument or a bare word: the name of a command where none has been
  // named yet, else a positional of the command.
  bool word(std::string_view argument, std::size_t position) {
    if (command_) return positional(argument);
    const CommandList commands = definition_->commands;
    if (help_word_ && !help_command_) {
      if (const std::optional<std::size_t> index = find_command(commands, argument)) {
        help_command_ = *index;
        return false;
      }
    } else if (!help_word_ && !commands.empty()) {
      if (const std::optional<std::size_t> index = find_command(commands, argument)) {
        command_ = *index;
        command_position_ = position;
        command_definition_ = finalised(command_definition(commands[*index]));
        definition_ = &command_definition_;
        given_.values.resize(definition_->options.size());
        given_.repeated.resize(definition_->options.size());
        return false;
      }
      if (argument == k_help_word) {
        help_word_ = true;
        return false;
      }
    }
    std::string shown = text::to_valid_utf8(argument);
    ParseError& unknown = reject(shown);
    if (!commands.empty() && !help_command_) unknown.command_word = std::move(shown);
    return true;
  }

  const CommandDefinition* definition_;
  std::optional<std::string_view> invocation_name_;
  ParseOutcome& outcome_;
  bool escape_seen_ = false;
  std::optional<std::size_t> command_;
  std::size_t command_position_ = 0;
  CommandDefinition command_definition_;
  GivenArguments given_;
  // The option whose value the next argument is.
  std::optional<std::size_t> pending_option_;
  // The positional the next positional argument goes to.
  std::size_t slot_ = 0;
  // Set once a remainder took its first argument, or is owed the next one: every argument
  // from then on is its, as it is.
  bool remainder_started_ = false;
  bool help_word_ = false;
  std::optional<std::size_t> help_command_;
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
  (void)scan.end(arguments);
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
