// The program's commands: the table `main` hands to the frame.
#pragma once

#include "command/command.h"

namespace tarvel::commands {

[[nodiscard]] CommandTable table() noexcept;

}  // namespace tarvel::commands
