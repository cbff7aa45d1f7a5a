#include "event_loop/descriptor_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
// major() and minor() come from here on Linux and from <sys/types.h> elsewhere.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "event_loop/fairness.h"
#include "event_loop/system_calls.h"
#include "io/internal_fault.h"

namespace tarvel {
namespace {

// SIGPIPE is ignored from start-up on, so a system without the flag loses nothing.
#ifdef MSG_NOSIGNAL
constexpr int k_no_signal = MSG_NOSIGNAL;
#else
constexpr int k_no_signal = 0;
#endif

constexpr StaticText k_write_zero = "failed to write whole buffer";

bool would_block(int error) {
#if EWOULDBLOCK != EAGAIN
  if (error == EWOULDBLOCK) return true;
#endif
  return error == EAGAIN;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<IoSource> watch(Context& cx, Descriptor descriptor, IoError& error) {
  IoSource::Watch watching = IoSource::watch(descriptor);
  Poll<Result<IoSource, IoError>> made = watching.poll(cx);
  if (!made->ok()) {
    error = made->error();
    return std::nullopt;
  }
  return std::move(*made).value();
}

// A new open file description of what `descriptor` names, non-blocking; -1 when there is
// none to be had or it turned out to be another file.
int reopen_non_blocking(Descriptor descriptor, Direction direction, const struct stat& original) {
  // Spelled out by hand: the C library's formatted printing would bring its code and
  // locale data into memory for one number.
  char path[32] = "/proc/self/fd/";
  char digits[12];
  std::size_t count = 0;
  for (unsigned value = static_cast<unsigned>(descriptor.number); count == 0 || value != 0;
       value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  std::size_t at = sizeof "/proc/self/fd/" - 1;
  while (count > 0) path[at++] = digits[--count];
  path[at] = '\0';
  const int access = direction == Direction::in ? O_RDONLY : O_WRONLY;
  const int reopened = system_calls().open_file(path, access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (reopened < 0) return -1;
  struct stat seen = {};
  if (::fstat(reopened, &seen) != 0 || !same_file(seen, original)) {
    ::close(reopened);
    return -1;
  }
  return reopened;
}

// A reopen could read what was opened for writing only, or the reverse; a descriptor that
// cannot make the call (O_PATH among them) keeps its plain call and the call's EBADF.
bool opened_for(Descriptor descriptor, Direction direction) {
  const int flags = ::fcntl(descriptor.number, F_GETFL);
  if (flags < 0) return false;
#ifdef O_PATH
  if ((flags & O_PATH) != 0) return false;
#endif
  const int access = flags & O_ACCMODE;
  return access == O_RDWR || access == (direction == Direction::in ? O_RDONLY : O_WRONLY);
}

// Opening a pipe or a FIFO again reaches the same pipe, and a terminal the same terminal.
// Other devices may hand out a new instance on every open (the pseudo-terminal
// multiplexer makes a new terminal pair), so they keep their own descriptor.
bool reopens_to_itself(Descriptor descriptor, const struct stat& status) {
  if (S_ISFIFO(status.st_mode)) return true;
  if (!S_ISCHR(status.st_mode) || ::isatty(descriptor.number) == 0) return false;
  constexpr unsigned k_multiplexer_major = 5;
  constexpr unsigned k_multiplexer_minor = 2;
  return !(major(status.st_rdev) == k_multiplexer_major &&
           minor(status.st_rdev) == k_multiplexer_minor);
}

bool shared_description_is_non_blocking(Descriptor descriptor) {
  const int flags = ::fcntl(descriptor.number, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// For calls on a description that may block: how much a read can take without waiting,
// or 0 when it would wait.
std::size_t readable_now(Descriptor descriptor, std::size_t wanted) {
  int queued = 0;
  if (::ioctl(descriptor.number, FIONREAD, &queued) == 0 && queued > 0) {
    return static_cast<std::size_t>(queued) < wanted ? static_cast<std::size_t>(queued) : wanted;
  }
  // Nothing queued: only an end or an error makes the read return at once.
  pollfd state = {descriptor.number, POLLIN, 0};
  if (::poll(&state, 1, 0) == 1 && state.revents != 0) return wanted;
  return 0;
}

bool writable_now(Descriptor descriptor) {
  pollfd state = {descriptor.number, POLLOUT, 0};
  return ::poll(&state, 1, 0) == 1 && state.revents != 0;
}

#ifdef TARVEL_HAVE_SPLICE
// An input that is ready: it has bytes, an end or an error to give.
bool readable_at_once(Descriptor descriptor) {
  pollfd state = {descriptor.number, POLLIN, 0};
  return ::poll(&state, 1, 0) == 1 && state.revents != 0;
}
#endif

DescriptorStream::Kind kind_of(const struct stat& status) {
  if (S_ISFIFO(status.st_mode)) return DescriptorStream::Kind::pipe;
  if (S_ISREG(status.st_mode)) return DescriptorStream::Kind::regular_file;
  return DescriptorStream::Kind::other;
}

}  // namespace

Result<DescriptorStream, IoError> DescriptorStream::open(Context& cx, Descriptor descriptor,
                                                         Direction direction, bool adopted) {
  struct stat status = {};
  if (::fstat(descriptor.number, &status) != 0) return Err{IoError::last_os_error()};
  const Kind kind = kind_of(status);
  if (adopted) return open_adopted(cx, descriptor, direction, kind);
  if (!opened_for(descriptor, direction)) {
    return DescriptorStream(descriptor, direction, Method::refused, kind);
  }
  if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) || S_ISDIR(status.st_mode)) {
    return DescriptorStream(descriptor, direction, Method::plain, kind);
  }
  if (cx.reactor == nullptr) {
    raise_internal_fault("a descriptor stream was opened outside a running event loop");
  }
  IoError error = IoError::from_os_error(0);
  std::optional<IoSource> source = watch(cx, descriptor, error);
  // The command watches this descriptor itself, and epoll takes one registration per
  // descriptor number: the stream watches a duplicate of its own, which shares the open
  // file description and so its flags, and makes its calls there.
  int duplicate = -1;
  if (!source && error.os_error() == EEXIST) {
    duplicate = ::fcntl(descriptor.number, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return Err{IoError::last_os_error()};
    source = watch(cx, Descriptor{duplicate}, error);
    if (!source) {
      ::close(duplicate);
      return Err{error};
    }
  }
  if (!source) return Err{error};
  auto with_source = [&](Method method) {
    DescriptorStream stream(descriptor, direction, method, kind);
    stream.source_ = std::move(source);
    if (duplicate >= 0) {
      stream.used_ = Descriptor{duplicate};
      stream.owns_used_ = true;
    }
    return stream;
  };
  if (S_ISSOCK(status.st_mode)) return with_source(Method::socket);
  if (source->always_ready()) {
    source.reset();
    if (duplicate >= 0) ::close(duplicate);
    return DescriptorStream(descriptor, direction, Method::plain, kind);
  }

  const int reopened = reopens_to_itself(descriptor, status)
                           ? reopen_non_blocking(descriptor, direction, status)
                           : -1;
  if (reopened >= 0) {
    // The original's registration ends first: a stream of the other direction may need it.
    source.reset();
    if (duplicate >= 0) ::close(duplicate);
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
  DescriptorStream stream = with_source(Method::checked_readiness);
  if (kind == Kind::pipe) stream.ready_write_most_ = PIPE_BUF;
  return stream;
}

Result<DescriptorStream, IoError> DescriptorStream::open_adopted(Context& cx, Descriptor descriptor,
                                                                 Direction direction, Kind kind) {
  if (!opened_for(descriptor, direction)) {
    return DescriptorStream(descriptor, direction, Method::refused, kind);
  }
  if (cx.reactor == nullptr) {
    raise_internal_fault("a descriptor stream was opened outside a running event loop");
  }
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
    : original_(other.original_),
      used_(other.used_),
      direction_(other.direction_),
      method_(other.method_),
      kind_(other.kind_),
      owns_used_(std::exchange(other.owns_used_, false)),
      shared_(other.shared_),
      ready_write_most_(other.ready_write_most_),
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

bool DescriptorStream::shared_non_blocking() const {
  return shared_ && shared_description_is_non_blocking(original_);
}

bool DescriptorStream::yield_turn(Context& cx) {
  if (cx.fairness == nullptr || !cx.fairness->spent()) return false;
  cx.waker.wake();
  return true;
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

Poll<Result<std::size_t, IoError>> DescriptorStream::poll_read(Context& cx,
                                                               std::span<char> buffer) {
  if (waits_[0] && !wait_until_ready(cx, Interest::readable)) return std::nullopt;
  spliced_to_ = -1;
  for (;;) {
    if (yield_turn(cx)) return std::nullopt;
    ssize_t count = -1;
    int error = 0;
    if (method_ == Method::socket) {
      count = ::recv(used_.number, buffer.data(), buffer.size(), MSG_DONTWAIT);
    } else if (method_ == Method::checked_readiness) {
      const std::size_t now = readable_now(used_, buffer.size());
      if (now == 0) {
        error = EAGAIN;
      } else {
        count = ::read(used_.number, buffer.data(), now);
      }
    } else {
      count = ::read(used_.number, buffer.data(), buffer.size());
    }
    if (count < 0 && error == 0) error = errno;
    if (count >= 0) {
      if (cx.fairness != nullptr) cx.fairness->count();
      return Result<std::size_t, IoError>(static_cast<std::size_t>(count));
    }
    if (error == EINTR) continue;
    if (!would_block(error) || !source_) {
      return Result<std::size_t, IoError>(Err{IoError::from_os_error(error)});
    }
    if (!wait_until_ready(cx, Interest::readable)) return std::nullopt;
  }
}

Poll<Result<std::size_t, IoError>> DescriptorStream::poll_write(Context& cx,
                                                                std::string_view bytes) {
  if (waits_[1] && !wait_until_ready(cx, Interest::writable)) return std::nullopt;
  for (;;) {
    if (yield_turn(cx)) return std::nullopt;
    ssize_t count = -1;
    int error = 0;
    if (method_ == Method::socket) {
      count = ::send(used_.number, bytes.data(), bytes.size(), MSG_DONTWAIT | k_no_signal);
    } else if (method_ == Method::checked_readiness && !shared_non_blocking()) {
      if (!writable_now(used_)) {
        error = EAGAIN;
      } else {
        // No more than the room readiness promises: a larger write on a blocking
        // description would wait for the rest (a terminal's does).
        const std::size_t most =
            bytes.size() < ready_write_most_ ? bytes.size() : ready_write_most_;
        count = ::write(used_.number, bytes.data(), most);
      }
    } else {
      count = ::write(used_.number, bytes.data(), bytes.size());
    }
    if (count < 0 && error == 0) error = errno;
    if (count > 0) {
      if (cx.fairness != nullptr) cx.fairness->count();
      return Result<std::size_t, IoError>(static_cast<std::size_t>(count));
    }
    if (count == 0) return Result<std::size_t, IoError>(Err{IoError::fixed(k_write_zero)});
    if (error == EINTR) continue;
    if (!would_block(error) || !source_ || shared_non_blocking()) {
      return Result<std::size_t, IoError>(Err{IoError::from_os_error(error)});
    }
    if (!wait_until_ready(cx, Interest::writable)) return std::nullopt;
  }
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

bool DescriptorStream::splice_built() noexcept {
#ifdef TARVEL_HAVE_SPLICE
  return true;
#else
  return false;
#endif
}

bool DescriptorStream::may_splice([[maybe_unused]] const DescriptorStream& in,
                                  [[maybe_unused]] const DescriptorStream& out) {
#ifdef TARVEL_HAVE_SPLICE
  if (in.direction_ != Direction::in || out.direction_ != Direction::out) return false;
  return (in.kind_ == Kind::pipe && out.kind_ != Kind::other) ||
         (in.kind_ == Kind::regular_file && out.kind_ == Kind::pipe);
#else
  return false;
#endif
}

Poll<Result<std::size_t, IoError>> DescriptorStream::poll_splice(
    [[maybe_unused]] Context& cx, [[maybe_unused]] DescriptorStream& in,
    [[maybe_unused]] DescriptorStream& out, [[maybe_unused]] std::size_t most) {
#ifdef TARVEL_HAVE_SPLICE
  if (in.waits_[0] && !in.wait_until_ready(cx, Interest::readable)) return std::nullopt;
  if (out.waits_[1] && !out.wait_until_ready(cx, Interest::writable)) return std::nullopt;
  bool looked_ready = false;
  for (;;) {
    if (yield_turn(cx)) return std::nullopt;
    const ssize_t count = ::splice(in.used_.number, nullptr, out.used_.number, nullptr, most,
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count >= 0) {
      if (cx.fairness != nullptr) cx.fairness->count();
      if (in.kind_ == Kind::regular_file) {
        in.spliced_to_ =
            in.spliced_to_ < 0 ? ::lseek(in.used_.number, 0, SEEK_CUR) : in.spliced_to_ + count;
      }
      return Result<std::size_t, IoError>(static_cast<std::size_t>(count));
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (!would_block(error)) {
      return Result<std::size_t, IoError>(Err{IoError::from_os_error(error)});
    }
    // A regular file never makes the call wait, so the pipe did; between two pipes, the one
    // that is not ready did. When both look ready the call is made once more (the other side
    // may have moved in between), then the output is waited for, so it never spins.
    bool input_waits = out.kind_ != Kind::pipe;
    if (in.kind_ == Kind::pipe && out.kind_ == Kind::pipe && writable_now(out.used_)) {
      input_waits = !readable_at_once(in.used_);
      if (!input_waits && !std::exchange(looked_ready, true)) continue;
    }
    DescriptorStream* waiting = input_waits ? &in : &out;
    Poll<IoStatus> waited = waiting->wait_after_eagain(cx);
    if (!waited) return std::nullopt;
    if (!waited->ok()) return Result<std::size_t, IoError>(Err{waited->error()});
  }
#else
  raise_internal_fault("a splice was tried on a system without splice(2)");
#endif
}

bool StreamTable::splice_refused(Descriptor in, Descriptor out) const noexcept {
  for (const Pair& pair : refused_) {
    if (pair.in == in && pair.out == out) return true;
  }
  return false;
}

void StreamTable::adopt(Descriptor descriptor) {
  if (!is_adopted(descriptor)) adopted_.push_back(descriptor);
}

bool StreamTable::is_adopted(Descriptor descriptor) const noexcept {
  for (const Descriptor& adopted : adopted_) {
    if (adopted == descriptor) return true;
  }
  return false;
}

void StreamTable::end(Descriptor descriptor) noexcept {
  std::erase_if(streams_, [descriptor](const std::unique_ptr<DescriptorStream>& stream) {
    return stream->descriptor() == descriptor;
  });
  std::erase_if(refused_, [descriptor](const Pair& pair) {
    return pair.in == descriptor || pair.out == descriptor;
  });
  std::erase(adopted_, descriptor);
}

Result<DescriptorStream*, IoError> StreamTable::get(Context& cx, Descriptor descriptor,
                                                    Direction direction) {
  for (const auto& stream : streams_) {
    if (stream->descriptor() == descriptor && stream->direction() == direction) {
      return stream.get();
    }
  }
  // A stream of the other direction serves this one too when its way of calling holds for
  // both (plain calls on what never blocks, sockets, calls checked by readiness, which also
  // keep the descriptor's one registration), and the descriptor was opened for this one.
  // A reopen is one direction's own, and a refusal says nothing of the other direction.
  if (opened_for(descriptor, direction)) {
    for (const auto& stream : streams_) {
      using Method = DescriptorStream::Method;
      // A description the program made itself serves both of the directions it was opened
      // for, as the descriptor does.
      const bool one_direction_only =
          stream->method() == Method::own_description && !stream->adopted();
      if (stream->descriptor() == descriptor && !one_direction_only &&
          stream->method() != Method::refused) {
        return stream.get();
      }
    }
  }
  Result<DescriptorStream, IoError> opened =
      DescriptorStream::open(cx, descriptor, direction, is_adopted(descriptor));
  if (!opened.ok()) return Err{opened.error()};
  streams_.push_back(std::make_unique<DescriptorStream>(std::move(opened).value()));
  return streams_.back().get();
}

}  // namespace tarvel
