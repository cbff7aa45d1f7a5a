// The classification of the process argument vector against a command definition.
//
// The scan is pure: it prints nothing and keeps nothing between calls. Its outcome says
// whether the arguments were accepted (with or without a command of the table), help or
// the version was asked for, or the command line is rejected. Every text it carries is valid
// UTF-8 (ill-formed bytes are shown as U+FFFD) but not yet filtered for terminal controls,
// and may point into the arguments, which must outlive it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_definition.h"
#include "cli/parse_error.h"

namespace tarvel::cli {

// No command was given and nothing was asked for.
struct Parsed {
  friend bool operator==(const Parsed&, const Parsed&) = default;
};

struct HelpRequested {
  std::optional<std::string_view> invocation_name;
  bool long_form;  // --help rather than -h
  // The command whose help was asked for, as its row in the table; none for the top level.
  std::optional<std::size_t> command;
  friend bool operator==(const HelpRequested&, const HelpRequested&) = default;
};

struct VersionRequested {
  bool long_form;  // --version rather than -V
  friend bool operator==(const VersionRequested&, const VersionRequested&) = default;
};

// Which of a command's declared flags were given, by their position in its row.
class FlagSet {
 public:
  constexpr void add(std::size_t position) noexcept { bits_ |= std::uint64_t{1} << position; }
  [[nodiscard]] constexpr bool contains(std::size_t position) const noexcept {
    return position < k_most_declared_flags && (bits_ >> position & 1u) != 0;
  }
  friend bool operator==(const FlagSet&, const FlagSet&) = default;

 private:
  static_assert(k_most_declared_flags <= 64);
  std::uint64_t bits_ = 0;
};

// What a command's arguments gave for its declarations, by their positions in its row. The
// views point into the argument vector (a value may be the part of an argument after "=" or
// after its letter in a cluster).
struct GivenArguments {
  FlagSet flags;
  // For each declared option, the value given, if it was (the last, for a repeatable one).
  std::vector<std::optional<std::string_view>> values;
  // For each declared option that is repeatable, every value given, in order.
  std::vector<std::vector<std::string_view>> repeated;
  // Every positional argument in order; for each declared positional, the end of its run.
  std::vector<std::string_view> positionals;
  std::vector<std::size_t> positional_ends;
  friend bool operator==(const GivenArguments&, const GivenArguments&) = default;
};

// A command of the table was named and every argument after it was accepted.
struct CommandChosen {
  std::size_t command;  // its row in the table
  GivenArguments given;
  std::optional<std::string_view> invocation_name;
  // Every argument after the command's name, as given.
  std::span<const std::string_view> arguments;
  friend bool operator==(const CommandChosen& a, const CommandChosen& b) noexcept {
    return a.command == b.command && a.given == b.given && a.invocation_name == b.invocation_name &&
           std::equal(a.arguments.begin(), a.arguments.end(), b.arguments.begin(),
                      b.arguments.end());
  }
};

struct Rejected {
  ParseError error;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};

using ParseOutcome = std::variant<Parsed, HelpRequested, VersionRequested, CommandChosen, Rejected>;

// `arguments` is the whole argument vector as byte strings, the invocation path first.
// Finalises the definition, then scans left to right; the first argument that decides ends
// the scan, so later ones are never examined. The first argument that names a command of
// the definition selects it, and the arguments after it are scanned against the command's
// own definition: its flags, its options with their values, and its positionals, in any
// order; after "--" every argument is a positional, and once a remainder has started
// (command_definition.h) every argument is its. With commands in the table, the word
// "help" (unless a command has that name) asks for the help of the command named after it,
// or of the program.
[[nodiscard]] ParseOutcome scan_arguments(CommandDefinition& definition,
                                          std::span<const std::string_view> arguments);

// The final component of the path, when there is one and it is valid UTF-8 as a whole.
[[nodiscard]] std::optional<std::string_view> invocation_name(std::string_view invocation_path);

}  // namespace tarvel::cli
