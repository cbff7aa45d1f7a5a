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
  const ArgumentValue path = context.values(serve_line::socket)[0];
  const ArgumentValue reply = context.values(serve_line::reply)[0];
  Result<UnixListener, SocketError> listening = context.listen_unix(path.bytes());
  if (!listening.ok()) co_return Err{std::move(listening).error().failure()};
  const UnixListener& listener = listening.value();
  for (;;) {
    Accept::Output accepted = co_await listener.accept();
    if (!accepted.ok()) co_return Err{std::move(accepted).error().failure()};
    const OwnedDescriptor connection = std::move(accepted).value();
    (void)co_await context.write(connection.descriptor(), reply.bytes());
  }
}

}  // namespace tarvel::example_commands
