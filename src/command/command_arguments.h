// What a command was given on the command line, asked for by its declarations.
//
// The arguments a row declares are asked for by the declaration itself (the constant object
// the row lists), so a misspelt name does not compile, and a declaration of another row is a
// fault of the command. Values come as the bytes the process got, their shown form (valid
// UTF-8) and their plain form (without terminal controls, for a text that quotes them). A
// value the command reads and cannot use is rejected: reading it gives a `Rejection`, which
// the command completes with, and the frame writes its diagnostic and the invalid-invocation
// verdict; nothing here writes anything itself. Everything here is a view of the argument vector,
// which outlives the command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/command_definition.h"
#include "cli/scan.h"
#include "io/result.h"
#include "io/standard_streams.h"
#include "verdict/verdict.h"

namespace tarvel {

// One argument, or one option's value, as the command line gave it.
class ArgumentValue {
 public:
  explicit ArgumentValue(std::string_view bytes) noexcept : bytes_(bytes) {}

  // The bytes as the process got them.
  [[nodiscard]] std::string_view bytes() const noexcept { return bytes_; }
  // Valid UTF-8, each ill-formed subpart replaced by U+FFFD; not filtered for terminal
  // controls.
  [[nodiscard]] std::string shown() const;
  // The shown form without terminal control content, for a text that quotes it.
  [[nodiscard]] std::string shown_plain() const;
  // Every control and ill-formed byte made visible (text/escaped.h), for a text that must
  // name the value exactly, such as a path in an error: stripping could name another file.
  [[nodiscard]] std::string shown_escaped() const;

 private:
  std::string_view bytes_;
};

// The arguments one positional took, in order.
class ArgumentValues {
 public:
  explicit ArgumentValues(std::span<const std::string_view> bytes) noexcept : bytes_(bytes) {}
  // Each as the process got it: a `Program`'s arguments as they are (children/program.h).
  [[nodiscard]] std::span<const std::string_view> bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] ArgumentValue operator[](std::size_t index) const noexcept {
    return ArgumentValue(bytes_[index]);
  }

 private:
  std::span<const std::string_view> bytes_;
};

// A value the command read and cannot use, with the frame's diagnostic about it. A command
// completes with it (a `Completion`, command/command.h); the frame then writes the diagnostic
// to standard error and gives the invalid-invocation verdict (exit code 1), as it does for a
// command line the scan rejected.
class Rejection {
 public:
  explicit Rejection(std::string diagnostic) noexcept : diagnostic_(std::move(diagnostic)) {}

  // The text for standard error, ending with a line feed.
  [[nodiscard]] std::string_view diagnostic() const noexcept { return diagnostic_; }

 private:
  std::string diagnostic_;
};

// `TARVEL_TRY(const std::int64_t jobs, context.number(...))` completes with it (io/try.h).
[[nodiscard]] inline Rejection failure_of(Rejection&& rejection) noexcept {
  return std::move(rejection);
}
[[nodiscard]] inline Rejection passed_on(Rejection&& rejection) noexcept {
  return std::move(rejection);
}

class CommandArguments {
 public:
  // `declared` and `chosen` must outlive the arguments.
  CommandArguments(const cli::CommandSpec& declared, const cli::CommandChosen& chosen) noexcept
      : declared_(declared), chosen_(chosen) {}
  CommandArguments(const CommandArguments&) = delete;
  CommandArguments& operator=(const CommandArguments&) = delete;

  // Every argument after the command's name, as the process got it.
  [[nodiscard]] std::span<const std::string_view> arguments() const noexcept {
    return chosen_.arguments;
  }
  // The shown form of one of them: valid UTF-8, each ill-formed subpart replaced by U+FFFD.
  // It is not filtered for terminal controls; a text that quotes it should be.
  [[nodiscard]] std::string shown(std::size_t index) const;

  // Whether the flag was given.
  [[nodiscard]] bool flag(const cli::FlagSpec& declared) const;
  // The option's value: the one given, else its default; nothing when it has neither.
  [[nodiscard]] std::optional<ArgumentValue> value(const cli::OptionSpec& declared) const;
  // Every value a repeatable option was given, in order (none when it was not given).
  [[nodiscard]] ArgumentValues values(const cli::OptionSpec& declared) const;
  // The arguments the positional took: none or one, or the whole run of the last one.
  [[nodiscard]] ArgumentValues values(const cli::PositionalSpec& declared) const;
  // The one argument a positional took; asking for one that took none or several is a fault
  // of the command (ask `values`).
  [[nodiscard]] ArgumentValue value(const cli::PositionalSpec& declared) const;
  // The option's value read as a decimal integer from `least` to `most`. Any other value
  // is rejected as `reject` does, and the command completes with the rejection it gets. An
  // option without a value (neither given, required nor defaulted) is a fault of the
  // command: ask `value` first.
  [[nodiscard]] Result<std::int64_t, Rejection> number(const cli::OptionSpec& declared,
                                                       std::int64_t least, std::int64_t most) const;
  // The same for one of the arguments a positional took.
  [[nodiscard]] Result<std::int64_t, Rejection> number(const cli::PositionalSpec& declared,
                                                       std::size_t index, std::int64_t least,
                                                       std::int64_t most) const;
  // The option's value read as a duration from `least` to `most` (0 <= least <= most): a
  // number of seconds, or one with a unit of ms, s, m or h ("1.5", "250ms", "2s", "1m"), read
  // exactly and rounded up to whole nanoseconds (command/duration_text.h has the grammar).
  // Any other value is rejected as `number` rejects one; the same faults apply.
  [[nodiscard]] Result<std::chrono::nanoseconds, Rejection> duration(
      const cli::OptionSpec& declared, std::chrono::nanoseconds least,
      std::chrono::nanoseconds most) const;
  [[nodiscard]] Result<std::chrono::nanoseconds, Rejection> duration(
      const cli::PositionalSpec& declared, std::size_t index, std::chrono::nanoseconds least,
      std::chrono::nanoseconds most) const;
  // Rejects a value the command read, with the reason, for the command to complete with.
  [[nodiscard]] Rejection reject(const cli::OptionSpec& declared, std::string_view reason) const;
  // One of the values of a repeatable option.
  [[nodiscard]] Rejection reject(const cli::OptionSpec& declared, std::size_t index,
                                 std::string_view reason) const;
  [[nodiscard]] Rejection reject(const cli::PositionalSpec& declared, std::size_t index,
                                 std::string_view reason) const;

 private:
  // What a command reads a value from; a fault of the command when there is none.
  [[nodiscard]] std::string_view value_to_read(const cli::OptionSpec& declared) const;
  [[nodiscard]] std::string_view value_to_read(const cli::PositionalSpec& declared,
                                               std::size_t index) const;
  [[nodiscard]] Rejection reject_value(std::string argument, std::string_view value,
                                       std::string_view reason) const;

  const cli::CommandSpec& declared_;
  const cli::CommandChosen& chosen_;
};

}  // namespace tarvel
