#include "children/exit_status.h"

#include <sys/wait.h>

#include <cstring>
#include <string>
#include <utility>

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
  // Appended piece by piece: g++ 12 at -O3 takes the chain of + on a short literal for an
  // overlapping copy (-Wrestrict) and fails the build with -Werror.
  std::string message = "'";
  message.append(text::escape_controls(program));
  message.append("' was killed by signal ");
  message.append(std::to_string(signal()));
  message.append(" (");
  message.append(signal_description(signal()));
  message.append(")");
  return Err{Failure::from_message(std::move(message))};
}

}  // namespace tarvel
