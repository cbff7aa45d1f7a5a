// ask: connects to a Unix stream socket, sends the message, ends its own side, and prints
// what comes back until the other side closes; exit 0 and no verdict, since its output is
// the reply. The model of a command that talks to a local service: the connect, the writes
// and the reads all wait through the loop (a listener with a full backlog included), so a
// termination signal ends it wherever it waits, and every failure names the socket's path.
#include "example_commands/ask.h"

#include <array>
#include <string>
#include <string_view>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

namespace {

constinit std::array<char, std::size_t{64} * 1024> g_ask_buffer{};

}  // namespace

Task<CommandOutcome> ask(CommandContext& context) {
  const std::string_view path = context.value(ask_declared::socket).bytes();
  TARVEL_TRY(const OwnedDescriptor socket, co_await context.connect_unix(path));
  TARVEL_CHECK(
      co_await context.write(socket.descriptor(), context.value(ask_declared::message).bytes()),
      "send to", path);
  // The message has no length or end marker of its own: a service that reads it to its end
  // learns where it ends from this, and would otherwise wait for more while ask waits for
  // its reply. The reading side stays open for that reply.
  TARVEL_CHECK(shut_down_writing(socket), "send to", path);
  for (;;) {
    TARVEL_TRY(const std::size_t got, co_await context.read(socket.descriptor(), g_ask_buffer),
               "read the reply from", path);
    if (got == 0) co_return ExitWith{EXIT_SUCCESS_CODE};
    TARVEL_CHECK(co_await context.write(Descriptor{1}, std::string_view(g_ask_buffer.data(), got)));
  }
}

}  // namespace tarvel::example_commands
