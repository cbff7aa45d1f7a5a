/*
 * Builds the descriptions of the top level and of single commands, completes them with built-in
 * flags, and looks up flags, options and commands. A definition starts with an empty flag list;
 * finalise joins the built-in flags to the declared ones, so find_flag has nothing to search in a
 * definition's list before that. The lookups return positions, which hold only for the list that
 * was searched.
 */
#include "cli/command_definition.h"

#include <array>
#include <stdexcept>

namespace tarvel::cli {
namespace {

// No definition can switch help off: the closing line of every diagnostic points to it.
constexpr Flag k_help_flag{FlagRole::Help, 'h', "help", "Print help"};
constexpr Flag k_version_flag{FlagRole::Version, 'V', "version", "Print version"};
// FlagList keeps a span over one of these arrays, so they need static storage: an array local to
// finalise would leave the definition pointing at dead memory.
constexpr std::array<Flag, 2> k_help_and_version = {k_help_flag, k_version_flag};
constexpr std::array<Flag, 1> k_help_only = {k_help_flag};

}  // namespace

// Compares the entries operator[] yields, not their addresses, so lists built from separate arrays
// with the same content are equal.
bool operator==(const FlagList& a, const FlagList& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    const Flag left = a[index];
    const Flag right = b[index];
    if (left.role != right.role || left.short_letter != right.short_letter ||
        left.long_name != right.long_name || left.description != right.description) {
      return false;
    }
  }
  return true;
}

// Only names and descriptions count, in table order: rows that differ just in their flags, options
// or positionals compare equal.
bool operator==(const CommandList& a, const CommandList& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (a[index].name != b[index].name || a[index].description != b[index].description) {
      return false;
    }
  }
  return true;
}

CommandDefinition cli_definition(CommandList commands) {
  CommandDefinition definition;
  definition.name = command_name;
  // A set version makes finalise add the version flag; command_definition leaves it unset.
  definition.version = "0.0.2";
  definition.about = "The path for AI agents (and maybe some humans) to get things done";
  definition.commands = commands;
  return definition;
}

CommandDefinition command_definition(const CommandSpec& command) {
  // The limit applies to each list separately: 64 flags with 64 options pass, 65 of either throw.
  if (command.flags.size() > k_most_declared_flags ||
      command.options.size() > k_most_declared_flags) {
    throw std::length_error("a command declares more flags than the scan can record");
  }
  // Adding to index, rather than subtracting from size(), keeps an empty list from wrapping
  // around.
  for (std::size_t index = 0; index + 1 < command.positionals.size(); ++index) {
    if (takes_many(command.positionals[index].arity)) {
      throw std::logic_error("only a command's last positional may take more than one argument");
    }
  }
  // The slots fill in order, so an optional positional before a required one is never left out.
  bool optional_seen = false;
  for (const PositionalSpec& positional : command.positionals) {
    if (optional_seen && must_be_given(positional.arity)) {
      throw std::logic_error("a command's required positional cannot follow an optional one");
    }
    // ZeroOrMore and Remainder need no mark, since the loop above has already confined them to the
    // last place.
    optional_seen |= positional.arity == Arity::Optional;
  }
  CommandDefinition definition;
  definition.name = command.name;
  definition.about = command.description;
  definition.is_subcommand = true;
  definition.declared_flags = command.flags;
  definition.options = command.options;
  definition.positionals = command.positionals;
  return definition;
}

void finalise(CommandDefinition& definition) {
  // After the first call, later changes to version or declared_flags no longer reach the flag
  // list.
  if (definition.finalised) return;
  const std::span<const Flag> builtin =
      definition.version ? std::span<const Flag>(k_help_and_version) : k_help_only;
  definition.flags = FlagList(builtin, definition.declared_flags);
  definition.finalised = true;
}

CommandDefinition finalised(CommandDefinition definition) {
  finalise(definition);
  return definition;
}

std::optional<std::size_t> find_flag(const FlagList& flags, KeyKind kind, std::string_view text) {
  for (std::size_t index = 0; index < flags.size(); ++index) {
    const Flag flag = flags[index];
    // The length test comes before front(), which must not be called on empty text. With duplicate
    // keys the lowest position wins, so a built-in flag hides a declared one.
    const bool found = kind == KeyKind::Long ? flag.long_name == text
                                             : flag.short_letter != '\0' && text.size() == 1 &&
                                                   text.front() == flag.short_letter;
    if (found) return index;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_option(std::span<const OptionSpec> options, KeyKind kind,
                                       std::string_view text) {
  for (std::size_t index = 0; index < options.size(); ++index) {
    const OptionSpec& option = options[index];
    const bool found = kind == KeyKind::Long ? option.long_name == text
                                             : option.short_letter != '\0' && text.size() == 1 &&
                                                   text.front() == option.short_letter;
    if (found) return index;
  }
  return std::nullopt;
}

bool has_optional_options(const CommandDefinition& definition) noexcept {
  // Reads declared_flags rather than flags, so the built-in help flag does not count and the
  // answer is the same before and after finalising.
  if (!definition.declared_flags.empty()) return true;
  for (const OptionSpec& option : definition.options) {
    if (!option.required) return true;
  }
  return false;
}

std::optional<std::size_t> find_command(const CommandList& commands, std::string_view name) {
  for (std::size_t index = 0; index < commands.size(); ++index) {
    if (commands[index].name == name) return index;
  }
  return std::nullopt;
}

}  // namespace tarvel::cli
