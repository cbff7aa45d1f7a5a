// A command of the program: its row in the command table and the context it runs in.
//
// A command is one coroutine. It gets a `CommandContext` (its arguments, the standard
// streams, reads, writes and waits through the loop) and completes with its verdict, which
// the frame renders, with its exit code alone when its output is data, or with a
// `Failure`, which the entry point reports. It may suspend on I/O and time as often as it
// likes: the frame races it against the termination watcher and destroys it at its
// suspension point when a signal wins, and an operation that never has to suspend yields
// to the loop often enough for a signal to win (event_loop/fairness.h), so a command needs
// no code of its own to be cut short. Its row names it, describes it in one line for the
// help, declares the flags, options and positionals it takes, and points to its coroutine;
// the scan, the help and the dispatch read the table, so adding a command changes none of
// them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "cli/command_definition.h"
#include "cli/scan.h"
#include "command/command_io.h"
#include "event_loop/descriptor.h"
#include "event_loop/descriptor_stream.h"
#include "event_loop/io_source.h"
#include "event_loop/task.h"
#include "event_loop/timers.h"
#include "io/failure.h"
#include "io/result.h"
#include "io/standard_streams.h"
#include "verdict/verdict.h"

namespace tarvel {

// The exit code of a command whose output is data: it ends the run with no line of its
// own after the data.
struct ExitWith {
  ExitCode code;
};

// What a command that did not fail completes with; a `Verdict` converts to it.
using Completion = std::variant<Verdict, ExitWith>;
using CommandOutcome = Result<Completion, Failure>;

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

 private:
  std::string_view bytes_;
};

// The arguments one positional took, in order.
class ArgumentValues {
 public:
  explicit ArgumentValues(std::span<const std::string_view> bytes) noexcept : bytes_(bytes) {}
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] ArgumentValue operator[](std::size_t index) const noexcept {
    return ArgumentValue(bytes_[index]);
  }

 private:
  std::span<const std::string_view> bytes_;
};

class CommandContext {
 public:
  // `line` and `chosen` must outlive the context.
  CommandContext(const cli::CommandSpec& line, const cli::CommandChosen& chosen,
                 StandardOutput& out, StandardError& err) noexcept
      : line_(line), chosen_(chosen), out_(out), err_(err) {}
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // Every argument after the command's name, as the process got it.
  [[nodiscard]] std::span<const std::string_view> arguments() const noexcept {
    return chosen_.arguments;
  }
  // The shown form of one of them: valid UTF-8, each ill-formed subpart replaced by U+FFFD.
  // It is not filtered for terminal controls; a text that quotes it should be.
  [[nodiscard]] std::string shown(std::size_t index) const;

  // The arguments the row declares, asked for by the declaration itself, so a misspelt
  // name does not compile. A declaration of another row is a fault of the command.
  //
  // Whether the flag was given.
  [[nodiscard]] bool flag(const cli::FlagSpec& declared) const;
  // The option's value: the one given, else its default; nothing when it has neither.
  [[nodiscard]] std::optional<ArgumentValue> value(const cli::OptionSpec& declared) const;
  // The arguments the positional took: none or one, or the whole run of the last one.
  [[nodiscard]] ArgumentValues values(const cli::PositionalSpec& declared) const;
  // The option's value read as a decimal integer from `least` to `most`. Any other value
  // is rejected as `reject` does, and the command completes with the verdict it gets. An
  // option without a value (neither given, required nor defaulted) is a fault of the
  // command: ask `value` first.
  [[nodiscard]] Result<std::int64_t, Verdict> number(const cli::OptionSpec& declared,
                                                     std::int64_t least, std::int64_t most) const;
  // The same for one of the arguments a positional took.
  [[nodiscard]] Result<std::int64_t, Verdict> number(const cli::PositionalSpec& declared,
                                                     std::size_t index, std::int64_t least,
                                                     std::int64_t most) const;
  // Rejects a value the command read: writes the frame's diagnostic about it, with the
  // reason, to standard error and gives the invalid-invocation verdict (exit code 1), for
  // the command to complete with.
  [[nodiscard]] Verdict reject(const cli::OptionSpec& declared, std::string_view reason) const;
  [[nodiscard]] Verdict reject(const cli::PositionalSpec& declared, std::size_t index,
                               std::string_view reason) const;

  // The standard streams, written as the frame's own texts are: a call may wait for a slow
  // reader, during which a signal cannot end the run, so these are for a line or two; data
  // goes through `write` below.
  [[nodiscard]] StandardOutput& out() const noexcept { return out_; }
  [[nodiscard]] StandardError& err() const noexcept { return err_; }

  // Registers a descriptor for readiness waits; `co_await` it inside the command.
  [[nodiscard]] IoSource::Watch watch(Descriptor descriptor) const noexcept {
    return IoSource::watch(descriptor);
  }

  // Reading, writing and waiting through the loop; `co_await` each (command_io.h). The
  // buffer and the bytes must outlive the operation. The first use of a descriptor opens
  // its stream, which stays open until the command ends.
  // One read into `buffer` (not empty): the count, 0 at the end of the input, or the error.
  [[nodiscard]] ReadBytes read(Descriptor descriptor, std::span<char> buffer) noexcept {
    return {streams_, descriptor, buffer};
  }
  // Every byte, or the first error.
  [[nodiscard]] WriteBytes write(Descriptor descriptor, std::string_view bytes) noexcept {
    return {streams_, descriptor, bytes, descriptor.number == 1 ? &out_ : nullptr};
  }
  // One step of moving bytes from `from` to `to`: how many moved, 0 at the end of the input,
  // or the error. The kernel moves them itself where it can (zero-copy); elsewhere they go
  // through `buffer` (not empty), as a read and a write would. Either way a step moves at
  // most the buffer's size, and on standard output what the command wrote through `out()`
  // goes first.
  [[nodiscard]] TransferBytes transfer(Descriptor from, Descriptor to,
                                       std::span<char> buffer) noexcept {
    return {streams_, from, to, buffer, to.number == 1 ? &out_ : nullptr};
  }
  // Completes once `duration` has passed on the monotonic clock.
  [[nodiscard]] Sleep sleep_for(std::chrono::nanoseconds duration) const noexcept {
    return Sleep(duration);
  }

 private:
  [[nodiscard]] Verdict reject_value(std::string argument, std::string_view value,
                                     std::string_view reason) const;

  const cli::CommandSpec& line_;
  const cli::CommandChosen& chosen_;
  StandardOutput& out_;
  StandardError& err_;
  StreamTable streams_;
};

using CommandRun = Task<CommandOutcome> (*)(CommandContext& context);

struct Command {
  cli::CommandSpec line;  // what the command line knows of it
  CommandRun run;
};

// The rows in the order the help lists them.
using CommandTable = std::span<const Command>;

}  // namespace tarvel
