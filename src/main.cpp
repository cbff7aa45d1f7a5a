// The executable: start-up fixes, then the whole program, then the last flush.
#include <string_view>
#include <vector>

#include "io/standard_streams.h"
#include "main/entry.h"

int main(int argc, char** argv) {
  tarvel::prepare_process();
  const std::vector<std::string_view> arguments(argv, argv + argc);
  const tarvel::ExitCode code = tarvel::run_program(arguments);
  tarvel::flush_standard_output_at_exit();
  return code;
}
