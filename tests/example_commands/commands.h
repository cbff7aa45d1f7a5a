// The test-only commands of `tarvel_example_commands`, each defined in a file of its own.
#pragma once

#include "command/command.h"

namespace tarvel::example_commands {

[[nodiscard]] Task<CommandOutcome> wait_stdin(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> copy(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> count(CommandContext& context);
[[nodiscard]] Task<CommandOutcome> nap(CommandContext& context);

}  // namespace tarvel::example_commands
