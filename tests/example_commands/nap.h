// nap: waits on time. Its declarations, which its row and its coroutine share.
#pragma once

#include <array>

#include "command/command.h"

namespace tarvel::example_commands::nap_declared {

inline constexpr std::array<cli::FlagSpec, 1> flags = {{
    {'\0', "long", "Wait a minute instead"},
}};
inline constexpr const cli::FlagSpec& long_wait = flags[0];

inline constexpr cli::CommandSpec command = {"nap", "Wait a tenth of a second", flags};

}  // namespace tarvel::example_commands::nap_declared
