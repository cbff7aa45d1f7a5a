#include "commands/table.h"

#include <initializer_list>

namespace tarvel::commands {

// Each command's coroutine, defined in a file of its own in this folder, is declared here,
// for example:
//   Task<CommandOutcome> wait_stdin(CommandContext& context);

namespace {

// One row per command, in the order the help lists them: its name, its one-line description,
// the value-less flags it declares (if any), and its coroutine, for example:
//   {{"wait-stdin", "Wait until standard input is readable"}, wait_stdin},
// See "Adding a command" in the README.
const std::initializer_list<Command> k_rows = {};

}  // namespace

CommandTable table() noexcept { return {k_rows.begin(), k_rows.size()}; }

}  // namespace tarvel::commands
