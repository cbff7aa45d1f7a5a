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

constinit std::array<char, std::size_t{64} * 1024> g_buffer{};

Failure about(std::string_view what, const ArgumentValue& path, const IoError& error) {
  return Failure::with_made_context(error, std::string(what) + " '" + path.shown_escaped() + "'");
}

}  // namespace

Task<CommandOutcome> ask(CommandContext& context) {
  const ArgumentValue path = context.values(ask_line::socket)[0];
  const ArgumentValue message = context.values(ask_line::message)[0];
  Result<OwnedDescriptor, SocketError> connected = co_await context.connect_unix(path.bytes());
  if (!connected.ok()) co_return Err{std::move(connected).error().failure()};
  const OwnedDescriptor& socket = connected.value();

  const IoStatus sent = co_await context.write(socket.descriptor(), message.bytes());
  if (!sent.ok()) co_return Err{about("could not send to", path, sent.error())};
  // The message has no length or end marker of its own: a service that reads it to its end
  // learns where it ends from this, and would otherwise wait for more while ask waits for
  // its reply. The reading side stays open for that reply.
  const IoStatus ended = shut_down_writing(socket);
  if (!ended.ok()) co_return Err{about("could not send to", path, ended.error())};

  for (;;) {
    Result<std::size_t, IoError> got = co_await context.read(socket.descriptor(), g_buffer);
    if (!got.ok()) co_return Err{about("could not read the reply from", path, got.error())};
    if (got.value() == 0) co_return ExitWith{EXIT_SUCCESS_CODE};
    const IoStatus written =
        co_await context.write(Descriptor{1}, std::string_view(g_buffer.data(), got.value()));
    if (!written.ok()) co_return Err{Failure::from_io_error(written.error())};
  }
}

}  // namespace tarvel::example_commands
