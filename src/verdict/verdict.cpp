#include "verdict/verdict.h"

namespace tarvel {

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
