// The definition of the program's command line, the one table that the scan, the help text
// and the diagnostics all read, so that none of them can drift from the others.
//
// A definition starts unfinalised, holding only what the command states about itself;
// `finalise` adds the built-in flags and the key table the scan looks names up in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::cli {

inline constexpr std::string_view command_name = "tarvel";

enum class FlagRole { Help, Version };

struct BuiltinFlag {
  FlagRole role;
  char short_letter;
  std::string long_name;
  std::string description;  // as the help text's options section shows it
};

enum class KeyKind { Short, Long };

struct Key {
  KeyKind kind;
  std::string text;        // the short letter as a one-character text, or the long name
  std::size_t flag_index;  // into `CommandDefinition::flags`
};

struct CommandDefinition {
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> about;
  std::optional<std::string> long_about;
  std::optional<std::string> long_version;
  std::vector<BuiltinFlag> flags;  // empty until finalised
  std::vector<Key> keys;           // empty until finalised; per flag: short letter, then long name
  bool finalised = false;
};

// The top-level command line. No subcommands exist yet; the surface grows with each command
// that lands. Every call returns a fresh, unfinalised definition that shares nothing with
// any other.
[[nodiscard]] CommandDefinition cli_definition();

// Appends the help flag, then the version flag when the definition has a version, and builds
// the key table from them. Calling it again changes nothing.
void finalise(CommandDefinition& definition);

// Exact, case-sensitive lookup in the key table of a finalised definition.
[[nodiscard]] const BuiltinFlag* find_flag(const CommandDefinition& definition, KeyKind kind,
                                           std::string_view text);

// The long names in key-table order: the candidates for suggestions, whose order breaks ties.
[[nodiscard]] std::vector<std::string> known_long_names(const CommandDefinition& definition);

}  // namespace tarvel::cli
