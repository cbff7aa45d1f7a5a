// nap: waits a tenth of a second through the loop, or a minute with --long, then says so.
// The model of a command that waits on time.
#include <chrono>

#include "example_commands/commands.h"
#include "example_commands/nap.h"

namespace tarvel::example_commands {

Task<CommandOutcome> nap(CommandContext& context) {
  using namespace std::chrono_literals;
  co_await context.sleep_for(context.flag(nap_line::long_wait) ? std::chrono::nanoseconds(1min) : 100ms);
  co_return Verdict(EXIT_SUCCESS_CODE, "Rested.");
}

}  // namespace tarvel::example_commands
