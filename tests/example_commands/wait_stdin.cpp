// wait-stdin: waits through the event loop until standard input is readable or at its end,
// then says so. The model of a command that suspends on I/O: a termination signal that
// arrives while it waits ends the run, and nothing here has to handle it.
#include "example_commands/commands.h"

namespace tarvel::example_commands {

Task<CommandOutcome> wait_stdin(CommandContext& context) {
  Result<IoSource, IoError> input = co_await context.watch(Descriptor{0});
  if (!input.ok()) co_return Err{Failure::from_io_error(input.error())};
  co_await input.value().readable();
  co_return Verdict(EXIT_SUCCESS_CODE, "Standard input is ready.");
}

}  // namespace tarvel::example_commands
