// What the command run and the race complete with: the exit code, or the failure the entry
// point reports.
#pragma once

#include "io/exit_code.h"
#include "io/failure.h"
#include "io/result.h"

namespace tarvel {

using RunOutcome = Result<ExitCode, Failure>;

}  // namespace tarvel
