#include "commands/table.h"

#include <initializer_list>

namespace tarvel::commands {
namespace {

// One row per command, in the order the help lists them; each command's coroutine lives in
// a file of its own in this folder and is declared here. See "Adding a command" in the
// README.
const std::initializer_list<Command> k_rows = {};

}  // namespace

CommandTable table() noexcept { return {k_rows.begin(), k_rows.size()}; }

}  // namespace tarvel::commands
