// Command tables for tests of the command line: a few rows whose names, flags and
// descriptions show the scan, the texts and the diagnostics at work over real tables.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_definition.h"

namespace tarvel::testing {

inline constexpr std::array<cli::FlagSpec, 2> k_deploy_flags = {{
    {'f', "force", "Deploy even when the checks fail"},
    {'\0', "dry-run", "Say what would be deployed"},
}};

inline constexpr std::array<cli::CommandSpec, 1> k_wait_stdin_table = {{
    {"wait-stdin", "Wait until standard input is readable"},
}};

inline constexpr std::array<cli::CommandSpec, 2> k_two_commands = {{
    {"wait-stdin", "Wait until standard input is readable"},
    {"deploy", "Deploy the current build", k_deploy_flags},
}};

// Argument vectors as the scan takes them: views into texts the caller keeps.
inline std::vector<std::string_view> views_of(const std::vector<std::string>& argv) {
  return {argv.begin(), argv.end()};
}

}  // namespace tarvel::testing
