#include "children/exit_status.h"

#include <sys/wait.h>

#include <cstring>

#include "text/escaped.h"
#include "text/utf8.h"

namespace tarvel {

ExitStatus ExitStatus::from_wait_status(int status) noexcept {
  if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
  return exited_with(WEXITSTATUS(status));
}

std::string signal_description(int number) {
  // Not safe with threads, and this program has none; the text is copied before any other
  // call can overwrite it.
  const char* description = ::strsignal(number);
  if (description == nullptr) return "unknown signal";
  return text::to_valid_utf8(description);
}

Result<ExitCode, Failure> ExitStatus::as_wrapper_ending(std::string_view program) const {
  if (exited()) return static_cast<ExitCode>(code());
  return Err{Failure::from_message("'" + text::escape_controls(program) +
                                   "' was killed by signal " + std::to_string(signal()) + " (" +
                                   signal_description(signal()) + ")")};
}

}  // namespace tarvel
