// copy: copies standard input to standard output byte for byte and ends with exit 0 and no
// verdict, since its output is the data. The model of a command that reads and writes: a
// slow or stalled reader or writer suspends it in the loop, and a termination signal cuts
// it short there or between two buffers of an input that is always ready.
#include <array>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

namespace {

// As large as the common tools' buffers: fewer calls per byte; static, so no frame holds it.
constinit std::array<char, std::size_t{128} * 1024> g_buffer{};

}  // namespace

Task<CommandOutcome> copy(CommandContext& context) {
  for (;;) {
    Result<std::size_t, IoError> got = co_await context.read(Descriptor{0}, g_buffer);
    if (!got.ok()) co_return Err{Failure::from_io_error(got.error())};
    if (got.value() == 0) co_return ExitWith{EXIT_SUCCESS_CODE};
    IoStatus put = co_await context.write(Descriptor{1}, {g_buffer.data(), got.value()});
    if (!put.ok()) co_return Err{Failure::from_io_error(put.error())};
  }
}

}  // namespace tarvel::example_commands
