// The caller-facing final word of a command: one line on standard output and the exit
// code that goes with it.
//
// A verdict is built once and consumed by `render`. When its line cannot be delivered,
// `render` says so itself on standard error and the exit code becomes 3 whatever the
// verdict's own code was; that line is the whole report, so the caller adds none. The part
// of the line that stdout did not accept is dropped then, never sent later.
#pragma once

#include <string_view>

#include "io/exit_code.h"
#include "io/standard_streams.h"
#include "text/text_buffer.h"

namespace tarvel {

class Verdict {
 public:
  // The verdict keeps its own copy of the message, inline when it is one line of ordinary
  // length, as every verdict is. A caller reads it as one line, so a line break inside the
  // message (a word the command quotes may hold one) becomes a space.
  Verdict(ExitCode code, std::string_view message);
  Verdict(Verdict&&) noexcept = default;
  Verdict& operator=(Verdict&&) noexcept = default;
  Verdict(const Verdict&) = delete;
  Verdict& operator=(const Verdict&) = delete;
  ~Verdict() = default;

  [[nodiscard]] ExitCode code() const noexcept { return code_; }
  [[nodiscard]] std::string_view message() const noexcept { return message_.view(); }

 private:
  ExitCode code_;
  text::BasicTextBuffer<160> message_;
};

// The verdict of a command line that was rejected, by the scan or by the command itself:
// the diagnostic on standard error says what to correct.
inline constexpr std::string_view k_invalid_invocation_message =
    "The invocation is invalid. Correct the command line against the usage on stderr and retry.";
[[nodiscard]] inline Verdict invalid_invocation_verdict() {
  return {EXIT_INVALID_INVOCATION, k_invalid_invocation_message};
}

// Writes the message and a newline to `out`, flushes it, and returns the exit code the
// process is to end with. When what `out` carries so far does not end a line (a command's
// data), a newline goes first: the verdict is never glued onto data.
[[nodiscard]] ExitCode render(Verdict verdict, StandardOutput& out, StandardError& err);

}  // namespace tarvel
