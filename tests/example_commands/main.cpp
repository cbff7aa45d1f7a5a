// The program over a test-only command table: the frame, the scan, the help and the
// dispatch are the library's own, exactly as in `tarvel`; only the table differs.
#include <initializer_list>

#include "example_commands/commands.h"
#include "main/entry.h"

namespace {

using namespace tarvel;

const std::initializer_list<Command> k_rows = {
    {{"wait-stdin", "Wait until standard input is readable"}, example_commands::wait_stdin},
};

}  // namespace

int main(int argc, char** argv) {
  return run_main(argc, argv, CommandTable(k_rows.begin(), k_rows.size()));
}
