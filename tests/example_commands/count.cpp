// count: reads standard input to its end and says how many bytes it held.
#include <array>
#include <string>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

namespace {

constinit std::array<char, std::size_t{64} * 1024> g_count_buffer{};

}  // namespace

Task<CommandOutcome> count(CommandContext& context) {
  unsigned long long total = 0;
  for (;;) {
    Result<std::size_t, IoError> got = co_await context.read(Descriptor{0}, g_count_buffer);
    if (!got.ok()) co_return Err{Failure::from_io_error(got.error())};
    if (got.value() == 0) break;
    total += got.value();
  }
  co_return Verdict(EXIT_SUCCESS_CODE, "Standard input held " + std::to_string(total) + " bytes.");
}

}  // namespace tarvel::example_commands
