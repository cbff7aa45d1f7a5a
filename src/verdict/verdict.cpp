#include "verdict/verdict.h"

namespace tarvel {

ExitCode render(Verdict verdict, StandardOutput& out, StandardError& err) {
  IoStatus status = out.write({verdict.message(), "\n"});
  if (status.ok()) status = out.flush();
  if (status.ok()) return verdict.code();

  (void)err.write(
      {"tarvel: the verdict could not be written to stdout: ", status.error().text(), "\n"});
  return EXIT_FAILURE_CODE;
}

}  // namespace tarvel
