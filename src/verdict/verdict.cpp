#include "verdict/verdict.h"

#include <string_view>

namespace tarvel {

Verdict::Verdict(ExitCode code, std::string_view message) : code_(code) {
  // Two scans of the whole message: every verdict passes here, and almost none holds a
  // line break.
  if (message.find('\n') == std::string_view::npos &&
      message.find('\r') == std::string_view::npos) {
    message_.append(message);
    return;
  }
  for (const char byte : message) message_.push_back(byte == '\n' || byte == '\r' ? ' ' : byte);
}

ExitCode render(Verdict verdict, StandardOutput& out, StandardError& err) {
  // A command's data that stopped mid-line keeps its last line to itself.
  IoStatus status = out.at_line_start() ? out.write({verdict.message(), "\n"})
                                        : out.write({"\n", verdict.message(), "\n"});
  if (status.ok()) status = out.flush();
  if (status.ok()) return verdict.code();

  // Every earlier message was flushed when it was written, so what is still buffered is
  // the rest of this line; reported as not written, it must not reach stdout at exit.
  out.discard();
  (void)err.write(
      {"tarvel: the verdict could not be written to stdout: ", status.error().text(), "\n"});
  return EXIT_FAILURE_CODE;
}

}  // namespace tarvel
