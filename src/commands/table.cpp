#include "commands/table.h"

#include <array>

namespace tarvel::commands {

// Each command's coroutine, defined in a file of its own in this folder, is declared here,
// for example:
//   Task<CommandOutcome> wait_stdin(CommandContext& context);
// A command that takes arguments declares them in a header of its own beside it, included
// here and by its file (see "Writing a command" in the README).

namespace {

// One row per command, in the order the help lists them: its line (name, one-line
// description, and the flags, options and positionals it declares) and its coroutine.
// Constant data, so nothing runs at start-up to build it. With rows, write it as
//   constexpr auto k_rows = std::to_array<Command>({
//       {{"wait-stdin", "Wait until standard input is readable"}, wait_stdin},
//   });
constexpr std::array<Command, 0> k_rows = {};

}  // namespace

CommandTable table() noexcept { return k_rows; }

}  // namespace tarvel::commands
