// The test-only commands of `tarvel_example_commands`, each defined in a file of its own, and
// the table that lists them.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands {

[[nodiscard]] Task<CommandOutcome> wait_stdin(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> say(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> copy(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> count(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> nap(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> run(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> ask(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> serve(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> parallel(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> lines(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> grep(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> follow(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> crowd(CommandContext& context);
extern const std::array<cli::PositionalSpec, 4> crowd_positionals;

// The rows of `tarvel_example_commands`; the process tests derive its listings from them.
[[nodiscard]] CommandTable table() noexcept;

}  // namespace tarvel::example_commands
