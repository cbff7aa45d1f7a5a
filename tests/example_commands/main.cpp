// The program over a test-only command table: the frame, the scan, the help and the
// dispatch are the library's own, exactly as in `tarvel`; only the table differs.
#include <initializer_list>

#include "example_commands/commands.h"
#include "main/entry.h"

namespace {

using namespace tarvel;

constexpr cli::FlagSpec k_nap_flags[] = {{'\0', "long", "Wait a minute instead"}};

const std::initializer_list<Command> k_rows = {
    {{"wait-stdin", "Wait until standard input is readable"}, example_commands::wait_stdin},
    {{"copy", "Copy standard input to standard output"}, example_commands::copy},
    {{"count", "Count the bytes on standard input"}, example_commands::count},
    {{"nap", "Wait a tenth of a second", k_nap_flags}, example_commands::nap},
};

}  // namespace

int main(int argc, char** argv) {
  return run_main(argc, argv, CommandTable(k_rows.begin(), k_rows.size()));
}
