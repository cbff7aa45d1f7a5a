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

std::string ExitStatus::text() const {
  // Appended piece by piece: g++ 12 at -O3 takes the chain of + on a short literal for an
  // overlapping copy (-Wrestrict) and fails the build with -Werror.
  std::string out;
  if (exited()) {
    out.append("exited with code ");
    out.append(std::to_string(code()));
    return out;
  }
  out.append("was killed by signal ");
  out.append(std::to_string(signal()));
  out.append(" (");
  out.append(signal_description(signal()));
  out.append(")");
  return out;
}

Result<ExitCode, Failure> ExitStatus::as_wrapper_ending(std::string_view program) const {
  if (exited()) return static_cast<ExitCode>(code());
  std::string message = "'";
  message.append(text::escape_controls(program));
  message.append("' ");
  message.append(text());
  return Err{Failure::from_message(std::move(message))};
}

}  // namespace tarvel
