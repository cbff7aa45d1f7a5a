// copy: copies standard input to standard output byte for byte and ends with exit 0 and no
// verdict, since its output is the data. The model of a command that moves bytes: the kernel
// moves them itself where one side is a pipe, a slow or stalled reader or writer suspends it
// in the loop, and a termination signal cuts it short there or between two steps of an
// input that is always ready.
#include <array>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

namespace {

// The most one step moves, and the buffer of the steps the kernel cannot make itself: as
// large as the common tools' buffers, for fewer calls per byte; static, so no coroutine frame holds
// it.
constinit std::array<char, std::size_t{128} * 1024> g_copy_buffer{};

}  // namespace

Task<CommandOutcome> copy(CommandContext& context) {
  for (;;) {
    Result<std::size_t, IoError> moved =
        co_await context.transfer(Descriptor{0}, Descriptor{1}, g_copy_buffer);
    if (!moved.ok()) co_return Err{Failure::from_io_error(moved.error())};
    if (moved.value() == 0) co_return ExitWith{EXIT_SUCCESS_CODE};
  }
}

}  // namespace tarvel::example_commands
