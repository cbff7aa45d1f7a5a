#include "streams/descriptor_stream.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "event_loop/fairness.h"
#include "io/internal_fault.h"
#include "platform/never_blocking_devices.h"
#include "platform/waiting_file_systems.h"
#include "signal/job_control.h"
#include "signal/termination_signals.h"

namespace tarvel {
namespace {

// The monotonic clock, which Linux reads without a system call.
std::int64_t monotonic_ns() noexcept {
  timespec now = {};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr StaticText k_write_zero = "failed to write whole buffer";
constexpr StaticText k_message_cut = "a message was longer than the read's buffer";

// Whether a socket's data come in messages, whose boundaries a read keeps.
bool carries_messages(Descriptor descriptor) {
  int type = 0;
  socklen_t size = sizeof type;
  return ::getsockopt(descriptor.number, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
         (type == SOCK_DGRAM || type == SOCK_SEQPACKET);
}

std::optional<IoSource> watch(Context& cx, Descriptor descriptor, IoError& error) {
  if (cx.reactor == nullptr) {
    raise_internal_fault("a descriptor stream was opened outside a running event loop");
  }
  Result<IoSource, IoError> made = IoSource::watch_now(cx, descriptor);
  if (!made.ok()) {
    error = made.error();
    return std::nullopt;
  }
  return std::move(made).value();
}

}  // namespace

Result<DescriptorStream, IoError> DescriptorStream::open(Context& cx, Descriptor descriptor,
                                                         Direction direction, bool adopted) {
  struct stat status = {};
  if (::fstat(descriptor.number, &status) != 0) return Err{IoError::last_os_error()};
  const Kind kind = kind_of(status);
  const std::uint8_t opened = opened_directions(descriptor);
  Result<DescriptorStream, IoError> made =
      open_opened(cx, descriptor, direction, adopted, status, kind, opened);
  if (made.ok()) made.value().opened_directions_ = opened;
  return made;
}

Result<DescriptorStream, IoError> DescriptorStream::open_opened(Context& cx, Descriptor descriptor,
                                                                Direction direction, bool adopted,
                                                                const struct stat& status,
                                                                Kind kind, std::uint8_t opened) {
  if ((opened & direction_bit(direction)) == 0) {
    return DescriptorStream(descriptor, direction, Method::refused, kind);
  }
  if (adopted) return open_adopted(cx, descriptor, direction, kind);
  const bool file_may_wait = S_ISREG(status.st_mode) && direction == Direction::in &&
                             platform::reads_may_wait(descriptor.number);
  // Asked before the poller is: epoll would watch /dev/urandom, which never blocks.
  if ((S_ISREG(status.st_mode) && !file_may_wait) || S_ISBLK(status.st_mode) ||
      S_ISDIR(status.st_mode) || platform::never_blocks(status)) {
    return DescriptorStream(descriptor, direction, Method::plain, kind);
  }
  IoError error = IoError::from_os_error(0);
  std::optional<IoSource> source = watch(cx, descriptor, error);
  if (!source) return Err{error};
  // What the poller cannot watch never waits, or gives no readiness to wait for: a file of
  // those file systems without readiness of its own is read plainly (the header says so).
  if (source->always_ready()) return DescriptorStream(descriptor, direction, Method::plain, kind);
  if (S_ISSOCK(status.st_mode)) {
    DescriptorStream stream(descriptor, direction,
                            carries_messages(descriptor) ? Method::message_socket : Method::socket,
                            kind);
    stream.source_ = std::move(source);
    return stream;
  }

  // A terminal's calls may stop a background run; make that stop end with a termination.
  if (S_ISCHR(status.st_mode) && ::isatty(descriptor.number) != 0) {
    prepare_terminal_calls();
  }
  const int reopened = reopens_to_itself(descriptor, status)
                           ? reopen_non_blocking(descriptor, direction, status)
                           : -1;
  if (reopened < 0) {
    DescriptorStream stream(descriptor, direction, Method::checked_readiness, kind);
    stream.source_ = std::move(source);
    stream.ready_write_most_ = room_when_writable(descriptor, status);
    stream.terminal_piece_ = stream.ready_write_most_ == k_terminal_room;
    return stream;
  }
  // The original's registration ends first: a stream of the other direction may need it.
  source.reset();
  std::optional<IoSource> own = watch(cx, Descriptor{reopened}, error);
  if (!own) {
    ::close(reopened);
    return Err{error};
  }
  DescriptorStream stream(descriptor, direction, Method::own_description, kind);
  stream.used_ = Descriptor{reopened};
  stream.owns_used_ = true;
  stream.source_ = std::move(own);
  return stream;
}

Result<DescriptorStream, IoError> DescriptorStream::open_adopted(Context& cx, Descriptor descriptor,
                                                                 Direction direction, Kind kind) {
  IoError error = IoError::from_os_error(0);
  std::optional<IoSource> source = watch(cx, descriptor, error);
  if (!source) return Err{error};
  DescriptorStream stream(descriptor, direction,
                          source->always_ready() ? Method::plain : Method::own_description, kind);
  stream.shared_ = false;
  if (stream.method_ != Method::plain) stream.source_ = std::move(source);
  return stream;
}

DescriptorStream::DescriptorStream(DescriptorStream&& other) noexcept
    : id_(other.id_),
      original_(other.original_),
      used_(other.used_),
      direction_(other.direction_),
      method_(other.method_),
      kind_(other.kind_),
      owns_used_(std::exchange(other.owns_used_, false)),
      shared_(other.shared_),
      opened_directions_(other.opened_directions_),
      ready_write_most_(other.ready_write_most_),
      terminal_piece_(other.terminal_piece_),
      piece_(other.piece_),
      spliced_to_(other.spliced_to_),
      source_(std::move(other.source_)) {
  other.source_.reset();
  for (std::size_t i = 0; i < waits_.size(); ++i) {
    if (other.waits_[i]) waits_[i].emplace(std::move(*other.waits_[i]));
    other.waits_[i].reset();
  }
}

DescriptorStream::~DescriptorStream() {
  for (auto& wait : waits_) wait.reset();
  source_.reset();
  if (owns_used_) ::close(used_.number);
}

std::nullopt_t DescriptorStream::interrupted(Context& cx) noexcept {
  // The handlers restart what they interrupt, so a call fails with EINTR only where the
  // kernel does not restart it (a read of a file whose server gave it up) or after a stop for
  // job control (signal/job_control.h), which a termination may have cut short. The loop
  // gets a turn to see it before the call is made again.
  cx.waker.wake();
  return std::nullopt;
}

bool DescriptorStream::serves_both_directions() const noexcept {
  switch (method_) {
    case Method::refused:
      return false;
    case Method::own_description:
      return adopted();
    case Method::plain:
      return kind_ != Kind::regular_file;
    case Method::socket:
    case Method::message_socket:
    case Method::checked_readiness:
      break;
  }
  return true;
}

bool DescriptorStream::shared_non_blocking() const {
  return shared_ && shared_description_is_non_blocking(original_);
}

bool DescriptorStream::wait_until_ready(Context& cx, Interest interest) {
  std::optional<IoSource::Wait>& wait = waits_[interest == Interest::readable ? 0 : 1];
  if (!wait) {
    source_->clear(interest);
    wait.emplace(interest == Interest::readable ? source_->readable() : source_->writable());
  }
  if (!wait->poll(cx)) return false;
  wait.reset();
  return true;
}

bool DescriptorStream::earlier_wait_over(Context& cx, Interest interest) {
  return !waits_[interest == Interest::readable ? 0 : 1] || wait_until_ready(cx, interest);
}

Poll<Result<std::size_t, IoError>> DescriptorStream::poll_read(Context& cx,
                                                               std::span<char> buffer) {
  if (!earlier_wait_over(cx, Interest::readable)) return std::nullopt;
  spliced_to_ = -1;
  buffer = buffer.first(std::min(buffer.size(), Fairness::k_most_per_call));
  for (;;) {
    if (Fairness::yields(cx)) return std::nullopt;
    const CallOutcome call = read_once(method_, used_, buffer);
    if (call.count >= 0) {
      Fairness::count(cx, static_cast<std::size_t>(call.count));
      return Result<std::size_t, IoError>(static_cast<std::size_t>(call.count));
    }
    if (call.empty_message) {
      Fairness::count(cx);
      continue;
    }
    if (call.error == EINTR) return interrupted(cx);
    if (call.error == EMSGSIZE && method_ == Method::message_socket) {
      return Result<std::size_t, IoError>(Err{IoError::fixed(k_message_cut)});
    }
    if (!would_block(call.error) || !source_) {
      return Result<std::size_t, IoError>(Err{IoError::from_os_error(call.error)});
    }
    if (!wait_until_ready(cx, Interest::readable)) return std::nullopt;
  }
}

Poll<Result<std::size_t, IoError>> DescriptorStream::poll_write(Context& cx,
                                                                std::string_view bytes) {
  if (!earlier_wait_over(cx, Interest::writable)) return std::nullopt;
  bytes = bytes.substr(0, Fairness::k_most_per_call);
  for (;;) {
    if (Fairness::yields(cx)) return std::nullopt;
    // Whether the holder made a shared description non-blocking is asked only after an
    // EAGAIN: checked calls on such a description never block either, and a question per
    // write would be a third call for each kilobyte written to a terminal.
    const CallOutcome call = terminal_piece_ ? write_terminal_piece(bytes)
                                             : write_once(method_, used_, bytes, ready_write_most_);
    if (call.count > 0) {
      Fairness::count(cx, static_cast<std::size_t>(call.count));
      return Result<std::size_t, IoError>(static_cast<std::size_t>(call.count));
    }
    if (call.count == 0) return Result<std::size_t, IoError>(Err{IoError::fixed(k_write_zero)});
    if (call.error == EINTR) return interrupted(cx);
    if (!would_block(call.error) || !source_ || shared_non_blocking()) {
      return Result<std::size_t, IoError>(Err{IoError::from_os_error(call.error)});
    }
    if (!wait_until_ready(cx, Interest::writable)) return std::nullopt;
  }
}

CallOutcome DescriptorStream::write_terminal_piece(std::string_view bytes) noexcept {
  // A piece larger than the room waits in the kernel, and only a signal ends that wait. Once a
  // termination signal has come, the one that cut a write short or arrived between two, the
  // loop may poll this write again before it sees the signal: it then hands over no more than
  // the room readiness promises, which never waits, until the run ends.
  const std::size_t piece = termination_requested() ? k_terminal_room : piece_.size();
  const std::size_t offered = bytes.size() < piece ? bytes.size() : piece;
  const std::int64_t made = monotonic_ns();
  const CallOutcome call = write_once(method_, used_, bytes, offered);
  // An EAGAIN is poll's answer, not the write's: it tells nothing of the piece.
  if (call.count >= 0 || call.error == EINTR) {
    piece_.learn(offered, call.count > 0 ? static_cast<std::size_t>(call.count) : 0,
                 monotonic_ns() - made);
  }
  return call;
}

Poll<IoStatus> DescriptorStream::wait_after_eagain(Context& cx) {
  // As for reads and writes: a write whose shared description was made non-blocking by
  // whoever holds it fails with the EAGAIN it chose.
  const bool may_wait = source_ && (direction_ == Direction::in || !shared_non_blocking());
  if (!may_wait) return IoStatus(IoError::from_os_error(EAGAIN));
  if (!wait_until_ready(cx,
                        direction_ == Direction::in ? Interest::readable : Interest::writable)) {
    return std::nullopt;
  }
  return IoStatus{};
}

}  // namespace tarvel
