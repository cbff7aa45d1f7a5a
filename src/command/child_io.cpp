#include "command/child_io.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <utility>

#include "event_loop/first_of.h"
#include "event_loop/with_timeout.h"

namespace tarvel {
namespace {

using Clock = std::chrono::steady_clock;
using Read = Result<std::size_t, IoError>;
using Waited = Result<ExitStatus, IoError>;

constexpr std::size_t k_relay_chunk = std::size_t{64} * 1024;

// What the pipe holds now: once the child has ended, another process of its group may hold
// it open for ever, so nothing that comes later is waited for.
std::size_t queued_in(const OwnedDescriptor& pipe) {
  int queued = 0;
  if (!pipe.is_open() || ::ioctl(pipe.descriptor().number, FIONREAD, &queued) != 0) return 0;
  return queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

// The output's next bytes or the child's end, whichever comes first, before the deadline;
// nothing when the deadline came first.
Task<std::optional<Either<Read, Waited>>> next_of(CommandIo& io, Child& child,
                                                  std::span<char> buffer,
                                                  std::optional<Clock::time_point> deadline) {
  auto race = first_of(io.read(child.output().descriptor(), buffer), child.wait());
  if (!deadline) co_return co_await race;
  Result<Either<Read, Waited>, TimedOut> raced =
      co_await with_timeout(std::move(race), *deadline - Clock::now());
  if (!raced.ok()) co_return std::nullopt;
  co_return raced.value();
}

Task<std::optional<Waited>> end_of(Child& child, std::optional<Clock::time_point> deadline) {
  if (!deadline) co_return co_await child.wait();
  Result<Waited, TimedOut> waited = co_await with_timeout(child.wait(), *deadline - Clock::now());
  if (!waited.ok()) co_return std::nullopt;
  co_return waited.value();
}

// Passes on what the pipe holds now, and nothing that comes after; standard output's error,
// or a read's, ends it.
Task<IoStatus> pass_on_what_is_left(CommandIo& io, Child& child, std::span<char> buffer) {
  for (std::size_t left = queued_in(child.output()); left > 0;) {
    const std::size_t wanted = left < buffer.size() ? left : buffer.size();
    Read got = co_await io.read(child.output().descriptor(), buffer.first(wanted));
    if (!got.ok() || got.value() == 0) break;
    left -= got.value();
    IoStatus written =
        co_await io.write(Descriptor{1}, std::string_view(buffer.data(), got.value()));
    if (!written.ok()) co_return written;
  }
  co_return IoStatus{};
}

}  // namespace

Task<Result<Relayed, SystemError>> relay_output(CommandIo& io, Child& child, std::string_view name,
                                                std::optional<Clock::time_point> deadline) {
  // The relay's own, so that relays side by side never share one.
  const std::unique_ptr<char[]> held(new char[k_relay_chunk]);
  const std::span<char> buffer(held.get(), k_relay_chunk);
  std::optional<Waited> ended;
  bool timed_out = false;
  std::optional<IoError> refused;  // standard output's, once it took no more
  while (!ended && !timed_out) {
    if (!child.output().is_open()) {
      ended = co_await end_of(child, deadline);
      timed_out = !ended;
      continue;
    }
    std::optional<Either<Read, Waited>> next = co_await next_of(io, child, buffer, deadline);
    if (!next) {
      timed_out = true;
    } else if (next->is_second()) {
      ended = next->second();
    } else if (!next->first().ok()) {
      co_return Err{SystemError("read the output of", name, next->first().error())};
    } else if (next->first().value() == 0) {
      child.output().close();
    } else {
      IoStatus written =
          co_await io.write(Descriptor{1}, std::string_view(buffer.data(), next->first().value()));
      if (!written.ok()) {
        refused = written.error();
        child.output().close();
        // A gone reader is the child's to meet; anything else is this process's failure,
        // and the child has nothing left to do for it.
        if (refused->os_error() != EPIPE) ended = co_await child.end();
      }
    }
  }
  if (timed_out) ended = co_await child.end();
  if (!refused) {
    IoStatus passed = co_await pass_on_what_is_left(io, child, buffer);
    if (!passed.ok()) refused = passed.error();
  }
  if (refused && refused->os_error() != EPIPE) {
    co_return Err{SystemError::on_standard_output(*refused)};
  }
  if (!ended->ok()) co_return Err{SystemError("wait for", name, ended->error())};
  const ExitStatus status = ended->value();
  // Bytes it wrote never reached their reader: not a success, whatever its code.
  if (refused && status.exited()) co_return Err{SystemError::on_standard_output(*refused)};
  co_return Relayed{status, timed_out};
}

Exchange::Exchange(CommandIo& io, Child& child, std::string_view name, std::string_view input,
                   std::size_t limit)
    : io_(&io), child_(&child), name_(name), limit_(limit), buffer_(new char[k_chunk]) {
  if (child.input().is_open()) writing_.emplace(io.write(child.input().descriptor(), input));
}

std::optional<SystemError> Exchange::poll_input(Context& cx) {
  if (!writing_) return std::nullopt;
  Poll<IoStatus> written = writing_->poll(cx);
  if (!written) return std::nullopt;
  writing_.reset();
  // The end of its input for the child; one that stopped reading wants no more of it.
  child_->input().close();
  if (!written->ok() && written->error().os_error() != EPIPE) {
    return SystemError("write to", name_, written->error());
  }
  return std::nullopt;
}

std::optional<SystemError> Exchange::poll_output(Context& cx) {
  while (child_->output().is_open()) {
    const std::size_t left = status_ ? left_after_end_ : k_chunk;
    if (left == 0) {
      child_->output().close();
      break;
    }
    const std::size_t wanted = left < k_chunk ? left : k_chunk;
    Poll<Read> got = io_->read(child_->output().descriptor(), {buffer_.get(), wanted}).poll(cx);
    if (!got) break;
    if (!got->ok()) return SystemError("read the output of", name_, got->error());
    if (got->value() == 0) {
      child_->output().close();
      break;
    }
    if (got->value() > limit_ - output_.size()) {
      return SystemError("read the output of", name_,
                         IoError::fixed("the output was larger than the limit"));
    }
    output_.append(buffer_.get(), got->value());
    if (status_) left_after_end_ -= got->value();
  }
  return std::nullopt;
}

Poll<Exchange::Outcome> Exchange::poll(Context& cx) {
  if (std::optional<SystemError> failed = poll_input(cx)) return Outcome(Err{std::move(*failed)});
  if (std::optional<SystemError> failed = poll_output(cx)) return Outcome(Err{std::move(*failed)});
  if (!status_) {
    if (!waiting_) waiting_.emplace(child_->wait());
    Poll<Waited> waited = waiting_->poll(cx);
    if (!waited) return std::nullopt;
    if (!waited->ok()) return Outcome(Err{SystemError("wait for", name_, waited->error())});
    status_ = waited->value();
    waiting_.reset();
    // Another process of its group may hold the pipe open for ever, so nothing written
    // after this is waited for.
    left_after_end_ = queued_in(child_->output());
    if (std::optional<SystemError> failed = poll_output(cx)) {
      return Outcome(Err{std::move(*failed)});
    }
  }
  if (child_->output().is_open()) return std::nullopt;
  // Ended, and its output read: input it never took is not wanted.
  writing_.reset();
  child_->input().close();
  return Outcome(Exchanged{std::move(output_), *status_});
}

Task<Result<Exchanged, SystemError>> capture(CommandIo& io, Program program, std::string_view input,
                                             std::size_t limit) {
  program.in = ChildStream::pipe();
  program.out = ChildStream::pipe();
  Result<Child, SystemError> started = io.start(program);
  if (!started.ok()) co_return Err{std::move(started).error()};
  Child child = std::move(started).value();
  Result<Exchanged, SystemError> exchanged =
      co_await Exchange(io, child, program.name, input, limit);
  if (!exchanged.ok()) (void)co_await child.end();
  co_return exchanged;
}

}  // namespace tarvel
