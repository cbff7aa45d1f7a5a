// The definition of the program's command line, the one description that the scan, the
// help texts and the diagnostics all read, so that none of them can drift from the others.
//
// The top level (`cli_definition`) has the built-in help and version flags and the commands
// of the table it is given; each command (`command_definition`) has its own help flag and the
// flags, options with values and positional arguments its row declares. Definitions are
// views: every text in them lives in static storage (the program's own literals and the
// command table), so building, copying and finalising one allocates nothing.
//
// A command's declarations are constant objects, and the command asks for what was given by
// naming the object itself (`context.flag(k_shout)`), never by a string: a misspelt name
// does not compile.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tarvel::cli {

inline constexpr std::string_view command_name = "tarvel";

// A flag a command declares for itself: present or absent, never with a value.
struct FlagSpec {
  char short_letter;  // '\0' when the flag has no short form
  std::string_view long_name;
  std::string_view description;  // as the options section shows it
};

// An option a command declares that takes a value: --name VALUE, --name=VALUE, -n VALUE,
// -nVALUE, or last in a cluster of letters (-sn2).
struct OptionSpec {
  char short_letter;  // '\0' when the option has no short form
  std::string_view long_name;
  std::string_view value_name;   // the help shows --name <VALUE_NAME>
  std::string_view description;  // as the options section shows it
  bool required = false;
  // What the command gets when the option is not given; the help shows it.
  std::optional<std::string_view> default_value = std::nullopt;
  // When not empty, the only values the scan accepts, and the candidates of a suggestion.
  std::span<const std::string_view> possible_values = {};
  // Whether it may be given more than once, each value kept in order; otherwise a second one
  // is rejected.
  bool repeatable = false;
};

// How many arguments a positional takes. Only the last positional may take more than one,
// and none that must be given (One, OneOrMore) may follow an Optional one: the arguments fill
// the positionals in order, so that Optional one could never be left out.
//
// `Remainder` (zero or more, shown as [NAME]...) takes every argument from its first one on
// as it is, hyphens, the command's own options, its help flag and "--" included, for a
// command that hands them to another program (`run <PROGRAM> [ARGS]...`: `run sh -c x`,
// `run sh --help`). It starts right after the argument that filled the positional before it,
// whatever that next argument looks like; as the command's first positional, at the first
// argument the scan takes as a positional (a word, a lone "-", the empty argument, or any
// argument after "--"), so the command's own options still come first (`run --timeout 5 sh
// -c x`). Until it starts, the arguments are scanned as for any other command.
enum class Arity { One, Optional, OneOrMore, ZeroOrMore, Remainder };

// Whether a positional of that arity may take more than one argument, and whether it must
// be given at least one.
[[nodiscard]] constexpr bool takes_many(Arity arity) noexcept {
  return arity == Arity::OneOrMore || arity == Arity::ZeroOrMore || arity == Arity::Remainder;
}
[[nodiscard]] constexpr bool must_be_given(Arity arity) noexcept {
  return arity == Arity::One || arity == Arity::OneOrMore;
}

struct PositionalSpec {
  // The usage shows <VALUE_NAME>, [VALUE_NAME], <VALUE_NAME>... or [VALUE_NAME]...
  std::string_view value_name;
  std::string_view description;  // as the arguments section shows it
  Arity arity = Arity::One;
};

// What the command line knows of one command of the table.
struct CommandSpec {
  std::string_view name;
  std::string_view description;  // one line, for the commands section and the command's help
  std::span<const FlagSpec> flags = {};
  std::span<const OptionSpec> options = {};
  std::span<const PositionalSpec> positionals = {};
};

// The commands of a table, seen without copying. The table's rows may be any type that
// holds a `CommandSpec` member named `declared`, so the rows can carry what the command line
// has no business knowing (the code that runs the command).
class CommandList {
 public:
  constexpr CommandList() noexcept = default;
  constexpr CommandList(std::span<const CommandSpec> specs) noexcept  // NOLINT: a view
      : rows_(specs.data()), size_(specs.size()), at_(&plain_at) {}
  template <std::size_t N>
  constexpr CommandList(const std::array<CommandSpec, N>& specs) noexcept  // NOLINT: a view
      : CommandList(std::span<const CommandSpec>(specs)) {}
  template <class Row>
  requires requires(const Row& row) {
    { row.declared } -> std::convertible_to<const CommandSpec&>;
  }
  constexpr CommandList(std::span<const Row> rows) noexcept  // NOLINT: a view
      : rows_(rows.data()), size_(rows.size()), at_(&row_at<Row>) {}

  [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
  [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const CommandSpec& operator[](std::size_t index) const noexcept {
    return at_(rows_, index);
  }

  // Equal when they list the same commands, wherever the rows live.
  friend bool operator==(const CommandList& a, const CommandList& b) noexcept;

 private:
  using At = const CommandSpec& (*)(const void* rows, std::size_t index) noexcept;

  static const CommandSpec& plain_at(const void* rows, std::size_t index) noexcept {
    return static_cast<const CommandSpec*>(rows)[index];
  }
  template <class Row>
  static const CommandSpec& row_at(const void* rows, std::size_t index) noexcept {
    return static_cast<const Row*>(rows)[index].declared;
  }

  const void* rows_ = nullptr;
  std::size_t size_ = 0;
  At at_ = &plain_at;
};

enum class FlagRole { Help, Version, Declared };

struct Flag {
  FlagRole role;
  char short_letter;  // '\0' when the flag has no short form
  std::string_view long_name;
  std::string_view description;
};

// A definition's flags in key-table order: the built-in ones, then the declared ones. Also a
// view into static storage, so a parse error can carry it as the list of suggestions.
class FlagList {
 public:
  constexpr FlagList() noexcept = default;
  constexpr FlagList(std::span<const Flag> builtin, std::span<const FlagSpec> declared) noexcept
      : builtin_(builtin), declared_(declared) {}

  [[nodiscard]] constexpr std::size_t size() const noexcept {
    return builtin_.size() + declared_.size();
  }
  [[nodiscard]] constexpr Flag operator[](std::size_t index) const noexcept {
    if (index < builtin_.size()) return builtin_[index];
    const FlagSpec& flag = declared_[index - builtin_.size()];
    return {FlagRole::Declared, flag.short_letter, flag.long_name, flag.description};
  }
  // The position among the declared flags, for a declared flag found at `index`.
  [[nodiscard]] constexpr std::size_t declared_index(std::size_t index) const noexcept {
    return index - builtin_.size();
  }

  friend bool operator==(const FlagList& a, const FlagList& b) noexcept;

 private:
  std::span<const Flag> builtin_;
  std::span<const FlagSpec> declared_;
};

struct CommandDefinition {
  std::string_view name;
  std::optional<std::string_view> version;
  std::optional<std::string_view> about;
  // Set for a command of the table: the usage line shows it after the usage name.
  bool is_subcommand = false;
  CommandList commands;
  std::span<const FlagSpec> declared_flags;
  std::span<const OptionSpec> options;
  std::span<const PositionalSpec> positionals;
  FlagList flags;  // empty until finalised
  bool finalised = false;
};

// The top-level command line. No commands exist yet; the surface grows with each command
// that lands in the table. Every call returns a fresh, unfinalised definition.
[[nodiscard]] CommandDefinition cli_definition(CommandList commands = {});

// The definition of one command of the table: its description is its about text, and its
// flags are its own help flag and the flags it declares. It declares at most
// `k_most_declared_flags` flags and as many options, only its last positional may take
// more than one argument (a remainder among them), and no required positional follows an
// optional one; anything else
// is a fault of the table, thrown as std::length_error or std::logic_error.
inline constexpr std::size_t k_most_declared_flags = 64;
[[nodiscard]] CommandDefinition command_definition(const CommandSpec& command);

// Adds the help flag, and the version flag when the definition has a version, before the
// declared flags. Calling it again changes nothing.
void finalise(CommandDefinition& definition);

// The definition as `finalise` would leave it; the argument itself is not changed.
[[nodiscard]] CommandDefinition finalised(CommandDefinition definition);

enum class KeyKind { Short, Long };

// Exact, case-sensitive lookup among the flags of a finalised definition: the position in
// key-table order, or nothing.
[[nodiscard]] std::optional<std::size_t> find_flag(const FlagList& flags, KeyKind kind,
                                                   std::string_view text);

// Exact, case-sensitive lookup among a definition's options.
[[nodiscard]] std::optional<std::size_t> find_option(std::span<const OptionSpec> options,
                                                     KeyKind kind, std::string_view text);

// Whether the help lists the definition's options under a [OPTIONS] marker on its usage line:
// a command that declares any flag, or any option that is not required.
[[nodiscard]] bool has_optional_options(const CommandDefinition& definition) noexcept;

// Exact lookup of a command by name: its row in the table, or nothing.
[[nodiscard]] std::optional<std::size_t> find_command(const CommandList& commands,
                                                      std::string_view name);

}  // namespace tarvel::cli
