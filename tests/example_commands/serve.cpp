// serve: listens on a Unix socket and sends every connection the reply, then closes it, until
// a termination signal ends the run; the socket file goes with it. The model of a command that
// serves a local socket: the accepts and the writes wait through the loop, so the signal ends
// it wherever it waits, and the listener's end removes the socket file it made and nothing
// that has taken its place. A connection whose peer is gone before its reply costs only
// itself.
#include "example_commands/serve.h"

#include <string_view>

#include "example_commands/commands.h"

namespace tarvel::example_commands {

Task<CommandOutcome> serve(CommandContext& context) {
  const std::string_view reply = context.value(serve_spec::reply).bytes();
  TARVEL_TRY(const UnixListener listener,
             context.listen_unix(context.value(serve_spec::socket).bytes()));
  for (;;) {
    TARVEL_TRY(const OwnedDescriptor connection, co_await listener.accept());
    (void)co_await context.write(connection.descriptor(), reply);
  }
}

}  // namespace tarvel::example_commands
