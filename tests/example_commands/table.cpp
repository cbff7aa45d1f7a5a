// The test-only command table: the frame, the scan, the help and the dispatch are the
// library's own, exactly as in `tarvel`; only the table differs.
#include <array>

#include "example_commands/ask.h"
#include "example_commands/commands.h"
#include "example_commands/follow.h"
#include "example_commands/grep.h"
#include "example_commands/lines.h"
#include "example_commands/nap.h"
#include "example_commands/parallel.h"
#include "example_commands/run.h"
#include "example_commands/say.h"
#include "example_commands/serve.h"

namespace tarvel::example_commands {
namespace {

constexpr auto k_rows = std::to_array<Command>({
    {{"wait-stdin", "Wait until standard input is readable"}, wait_stdin},
    {say_declared::command, say},
    {{"copy", "Copy standard input to standard output"}, copy},
    {{"count", "Count the bytes on standard input"}, count},
    {nap_declared::command, nap},
    {run_declared::command, run},
    {ask_declared::command, ask},
    {serve_declared::command, serve},
    {parallel_declared::command, parallel},
    {lines_declared::command, lines},
    {grep_declared::command, grep},
    {follow_declared::command, follow},
    {{"crowd", "Pass a program's output on beside many idle tasks", {}, {}, crowd_positionals},
     crowd},
});

}  // namespace

CommandTable table() noexcept { return k_rows; }

}  // namespace tarvel::example_commands
