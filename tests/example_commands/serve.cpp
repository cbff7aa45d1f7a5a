// serve: listens on a Unix socket and answers every line of every client with the same line,
// all clients at once, each in a task of its own, until a termination signal ends the run;
// the socket file goes with it. The model of a command that serves a local socket: the
// accepts, reads and writes wait through the loop, so the signal ends it wherever it waits,
// and the listener's end removes the socket file it made and nothing that has taken its
// place.
//
// A client is answered in whole lines, as many at once as one read brought; a last line
// without a line feed is answered when the client ends its side, and the connection is
// closed then. A client costs only itself: one that stops reading (its answer gains no byte
// for two seconds), whose connection fails, or whose line grows past a mebibyte is dropped,
// and the others go on.
#include "example_commands/serve.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "event_loop/first_of.h"
#include "example_commands/commands.h"

namespace tarvel::example_commands {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t k_echo_chunk = std::size_t{16} * 1024;
constexpr std::size_t k_longest_line = std::size_t{1} << 20;
constexpr std::chrono::nanoseconds k_stall = 2s;

// A write that gives up once its reader has taken none of its bytes for `k_stall`: it
// completes with the write's status, or with nothing when it gave up.
class WriteUnlessStalled {
 public:
  explicit WriteUnlessStalled(WriteBytes write) noexcept : write_(write) {}

  Poll<std::optional<IoStatus>> poll(Context& cx) {
    Poll<IoStatus> written = write_.poll(cx);
    if (written) return Poll<std::optional<IoStatus>>(std::in_place, *written);
    if (!stall_ || write_.accepted() != taken_) {
      taken_ = write_.accepted();
      stall_.emplace(k_stall);
    }
    if (stall_->poll(cx)) return Poll<std::optional<IoStatus>>(std::in_place, std::nullopt);
    return std::nullopt;
  }

 private:
  WriteBytes write_;
  std::size_t taken_ = 0;
  std::optional<Sleep> stall_;
};

Task<Result<Done, Failure>> answer(CommandContext& context, OwnedDescriptor connection) {
  const Descriptor client = connection.descriptor();
  std::string buffer(k_echo_chunk, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == buffer.size()) {
      if (buffer.size() >= k_longest_line) co_return Done{};
      buffer.resize(buffer.size() * 2);
    }
    Result<std::size_t, IoError> got =
        co_await context.read(client, std::span<char>(buffer.data() + have, buffer.size() - have));
    if (!got.ok()) co_return Done{};
    const bool at_end = got.value() == 0;
    const std::size_t scanned = have;
    have += got.value();
    // Only the new bytes can hold a line feed: what was kept ends mid-line.
    std::size_t complete = at_end ? have : 0;
    for (std::size_t at = have; !at_end && at > scanned; --at) {
      if (buffer[at - 1] == '\n') {
        complete = at;
        break;
      }
    }
    if (complete != 0) {
      std::optional<IoStatus> written = co_await WriteUnlessStalled(
          context.write(client, std::string_view(buffer.data(), complete)));
      if (!written || !written->ok()) co_return Done{};
      std::memmove(buffer.data(), buffer.data() + complete, have - complete);
      have -= complete;
    }
    if (at_end) co_return Done{};
  }
}

}  // namespace

Task<CommandOutcome> serve(CommandContext& context) {
  TARVEL_TRY(const UnixListener listener,
             context.listen_unix(context.value(serve_declared::socket).bytes()));
  TaskScope<Done> scope = context.scope<Done>();
  for (;;) {
    // The clients that have finished leave their outcomes in the scope until a join takes
    // them, so the accept waits beside one.
    if (scope.running() == 0) (void)co_await scope.join();
    std::optional<Accept::Output> accepted;
    if (scope.running() == 0) {
      accepted.emplace(co_await listener.accept());
    } else {
      Either<Accept::Output, Result<Joined, Failure>> raced =
          co_await first_of(listener.accept(), scope.join());
      if (raced.is_second()) continue;
      accepted.emplace(std::move(raced).first());
    }
    TARVEL_TRY(OwnedDescriptor connection, std::move(*accepted));
    (void)co_await scope.spawn(answer(context, std::move(connection)));
  }
}

}  // namespace tarvel::example_commands
