// nap: waits a tenth of a second through the loop, or a minute with --long, then says so.
// The model of a command that waits on time.
#include "example_commands/nap.h"

#include <chrono>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

Task<CommandOutcome> nap(CommandContext& context) {
  using namespace std::chrono_literals;
  co_await context.sleep_for(context.flag(nap_declared::long_wait) ? std::chrono::nanoseconds(1min)
                                                                   : 100ms);
  co_return Verdict(EXIT_SUCCESS_CODE, "Rested.");
}

}  // namespace tarvel::example_commands
