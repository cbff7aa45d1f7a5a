#include "verdict/verdict.h"

#include <cstddef>
#include <string_view>

namespace tarvel {

Verdict::Verdict(ExitCode code, std::string_view message) : code_(code) {
  for (std::size_t at = message.find_first_of("\r\n"); at != std::string_view::npos;
       at = message.find_first_of("\r\n")) {
    message_.append(message.substr(0, at)).push_back(' ');
    message.remove_prefix(at + 1);
  }
  message_.append(message);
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
