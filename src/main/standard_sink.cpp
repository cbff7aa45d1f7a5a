#include "main/standard_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "event_loop/poll_now.h"
#include "event_loop/signal_facility.h"
#include "platform/never_blocking_devices.h"
#include "signal/job_control.h"
#include "signal/termination_signals.h"
#include "streams/descriptor_calls.h"
#include "streams/descriptor_facts.h"

namespace tarvel {
namespace {

// A call's count, with errno set from its outcome where it failed.
long count_of(const CallOutcome& outcome) noexcept {
  if (outcome.count < 0) errno = outcome.error;
  return static_cast<long>(outcome.count);
}

std::size_t at_most(std::size_t size, std::size_t most) { return size < most ? size : most; }

class SignalAwareWaits final : public RoomWaits {
 public:
  bool termination_requested() noexcept override { return tarvel::termination_requested(); }

  void prepare() noexcept override {
    // A failure leaves the signals as they were: their default action still ends the wait.
    (void)catch_termination_signals();
  }

  bool wait_for_room(int descriptor) noexcept override {
    // The channel the handlers write to tells of a delivery that came before poll began.
    // Bytes of other signals are taken out to keep poll from ending at once, and one is put
    // back afterwards, so that the loop, if there is one, still broadcasts them.
    bool took_bytes = false;
    bool room = false;
    for (;;) {
      if (tarvel::termination_requested()) break;
      const int channel = signal_channel_read_end_if_made();
      pollfd entries[2] = {{descriptor, POLLOUT, 0}, {channel, POLLIN, 0}};
      const int polled = ::poll(entries, channel >= 0 ? 2 : 1, -1);
      if (polled < 0) {
        if (errno == EINTR) continue;
        room = true;  // the write will report what is wrong
        break;
      }
      if (entries[0].revents != 0) {
        room = true;
        break;
      }
      if (channel >= 0 && (entries[1].revents & POLLIN) != 0) {
        char sink[64];
        while (::read(channel, sink, sizeof sink) > 0) took_bytes = true;
      }
    }
    if (took_bytes) wake_signal_channel();
    return room && !tarvel::termination_requested();
  }
};

constinit SignalAwareWaits g_waits;
constinit CutShort g_cut_short;
constinit StandardSink g_stdout_sink{1, g_cut_short, g_waits};
constinit StandardSink g_stderr_sink{2, g_cut_short, g_waits};

}  // namespace

void StandardSink::learn_path() noexcept {
  path_ = Path::Plain;
  struct stat status = {};
  if (::fstat(descriptor_, &status) != 0) return;
  if (S_ISSOCK(status.st_mode)) {
    path_ = Path::Socket;
    return;
  }
  if (!S_ISFIFO(status.st_mode) && !(S_ISCHR(status.st_mode) && !platform::never_blocks(status))) {
    return;
  }
  path_ = Path::Checked;
  ready_most_ = room_when_writable(Descriptor{descriptor_}, status);
  if (S_ISFIFO(status.st_mode) || ::isatty(descriptor_) == 0) return;
  prepare_terminal_calls();
  if (!reopens_to_itself(Descriptor{descriptor_}, status)) return;
  own_description_ = reopen_non_blocking(Descriptor{descriptor_}, Direction::Out, status);
  if (own_description_ >= 0) path_ = Path::OwnDescription;
}

long StandardSink::try_write(const char* data, std::size_t size) noexcept {
  switch (path_) {
    case Path::Socket:
      return count_of(write_once(CallMethod::Socket, Descriptor{descriptor_}, {data, size}, size));
    case Path::OwnDescription:
      return count_of(
          write_once(CallMethod::OwnDescription, Descriptor{own_description_}, {data, size}, size));
    case Path::Checked: {
      if (!std::exchange(room_promised_, false)) {
        const Result<short, IoError> revents = poll_now(Descriptor{descriptor_}, POLLOUT);
        // Where poll itself is refused (a descriptor limit below the one it asks about),
        // nothing tells the room: the call is made as it would be without the look.
        if (!revents.ok()) return static_cast<long>(::write(descriptor_, data, size));
        if (revents.value() == 0) {
          errno = EAGAIN;
          return -1;
        }
      }
      return static_cast<long>(::write(descriptor_, data, at_most(size, ready_most_)));
    }
    case Path::Unknown:
    case Path::Plain:
      break;
  }
  return static_cast<long>(::write(descriptor_, data, size));
}

RawWrite StandardSink::write(const char* data, std::size_t size) noexcept {
  if (!cut_short_->may_write()) return {-1, k_write_cut_short};
  if (path_ == Path::Unknown) learn_path();
  for (;;) {
    const long count = try_write(data, size);
    if (count >= 0) return {count, 0};
    const int error = errno;
    if (error == EINTR && !waits_->termination_requested()) continue;
    if (error != EINTR) {
      if (!would_block(error) || path_ == Path::Plain) return {-1, error};
      // Whoever made the shared description non-blocking asked not to be waited on.
      if (shared_description_is_non_blocking(Descriptor{descriptor_})) {
        const long plain = static_cast<long>(::write(descriptor_, data, size));
        return {plain, plain < 0 ? errno : 0};
      }
      if (!std::exchange(prepared_, true)) waits_->prepare();
      const int polled = path_ == Path::OwnDescription ? own_description_ : descriptor_;
      if (waits_->wait_for_room(polled)) continue;
    }
    // A termination: the run ends as the signal ends it. The report's own writes drop the
    // rest of their line and leave the mark alone.
    cut_short_->cut();
    return {-1, k_write_cut_short};
  }
}

RoomWaits& signal_aware_waits() noexcept { return g_waits; }
CutShort& frame_cut_short() noexcept { return g_cut_short; }
StandardSink& standard_output_sink() noexcept { return g_stdout_sink; }
StandardSink& standard_error_sink() noexcept { return g_stderr_sink; }

}  // namespace tarvel
