// The process exit codes. The program's own logic produces no others.
#pragma once

#include <cstdint>

namespace tarvel {

using ExitCode = std::uint8_t;

inline constexpr ExitCode EXIT_SUCCESS_CODE = 0;
inline constexpr ExitCode EXIT_INVALID_INVOCATION = 1;
// Every failure: a failed write, a failed start, a termination signal, an internal fault.
inline constexpr ExitCode EXIT_FAILURE_CODE = 3;

}  // namespace tarvel
