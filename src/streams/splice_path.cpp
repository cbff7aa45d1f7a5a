#include "streams/splice_path.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "event_loop/fairness.h"
#include "event_loop/poll_now.h"
#include "io/internal_fault.h"
#include "platform/portable_calls.h"

namespace tarvel {

bool SplicePath::built() noexcept { return platform::has_splice(); }

bool SplicePath::may_splice(const DescriptorStream& in, const DescriptorStream& out) {
  using Kind = DescriptorStream::Kind;
  if (!built()) return false;
  if (in.direction_ != Direction::in || out.direction_ != Direction::out) return false;
  // A file read through readiness (one whose reads may wait) is read, not spliced: the path
  // takes a file's side to be one that never waits.
  const bool file_in =
      in.kind_ == Kind::regular_file && in.method_ == DescriptorStream::Method::plain;
  return (in.kind_ == Kind::pipe && out.kind_ != Kind::other) ||
         (file_in && out.kind_ == Kind::pipe);
}

Poll<Result<std::size_t, IoError>> SplicePath::poll(Context& cx, DescriptorStream& in,
                                                    DescriptorStream& out, std::size_t most) {
  using Kind = DescriptorStream::Kind;
  if (!built()) raise_internal_fault("a splice was tried on a system without splice(2)");
  if (!in.earlier_wait_over(cx, Interest::readable)) return std::nullopt;
  if (!out.earlier_wait_over(cx, Interest::writable)) return std::nullopt;
  most = std::min(most, Fairness::k_most_per_call);
  bool looked_ready = false;
  int gave_way = 0;
  for (;;) {
    if (Fairness::yields(cx)) return std::nullopt;
    const long count = platform::splice_without_waiting(in.used_.number, out.used_.number, most);
    if (count >= 0) {
      Fairness::count(cx, static_cast<std::size_t>(count));
      if (in.kind_ == Kind::regular_file) {
        in.spliced_to_ =
            in.spliced_to_ < 0 ? ::lseek(in.used_.number, 0, SEEK_CUR) : in.spliced_to_ + count;
      }
      return Result<std::size_t, IoError>(static_cast<std::size_t>(count));
    }
    const int error = errno;
    if (error == EINTR) return DescriptorStream::interrupted(cx);
    if (!would_block(error)) {
      return Result<std::size_t, IoError>(Err{IoError::from_os_error(error)});
    }
    // The other end's process is most often runnable, about to take the bytes or to bring
    // more: handing it the processor and trying again, up to twice, spares a sleep in the
    // reactor and the wake-up after it, which cost more than the kernel's move of a pipe's
    // worth. In the throughput benchmark, giving way once made a splice from a file into a
    // pipe about 1.6 times as fast, a second time half as fast again, a third little more;
    // with a busy process on the same processor it cost nothing measurable.
    if (gave_way++ < 2) {
      ::sched_yield();
      continue;
    }
    // A regular file never makes the call wait, so the pipe did; between two pipes, the one
    // that is not ready did. When both look ready the call is made once more (the other side
    // may have moved in between), then the output is waited for, so it never spins.
    bool input_waits = out.kind_ != Kind::pipe;
    if (in.kind_ == Kind::pipe && out.kind_ == Kind::pipe) {
      std::array<pollfd, 2> sides = {
          {{out.used_.number, POLLOUT, 0}, {in.used_.number, POLLIN, 0}}};
      if (poll_now(sides).ok() && sides[0].revents != 0) {
        input_waits = sides[1].revents == 0;
        if (!input_waits && !std::exchange(looked_ready, true)) continue;
      }
    }
    DescriptorStream* waiting = input_waits ? &in : &out;
    Poll<IoStatus> waited = waiting->wait_after_eagain(cx);
    if (!waited) return std::nullopt;
    if (!waited->ok()) return Result<std::size_t, IoError>(Err{waited->error()});
  }
}

}  // namespace tarvel
