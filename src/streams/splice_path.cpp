#include "streams/splice_path.h"

#include <poll.h>
#include <unistd.h>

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
  return (in.kind_ == Kind::pipe && out.kind_ != Kind::other) ||
         (in.kind_ == Kind::regular_file && out.kind_ == Kind::pipe);
}

Poll<Result<std::size_t, IoError>> SplicePath::poll(Context& cx, DescriptorStream& in,
                                                    DescriptorStream& out, std::size_t most) {
  using Kind = DescriptorStream::Kind;
  if (!built()) raise_internal_fault("a splice was tried on a system without splice(2)");
  if (!in.earlier_wait_over(cx, Interest::readable)) return std::nullopt;
  if (!out.earlier_wait_over(cx, Interest::writable)) return std::nullopt;
  bool looked_ready = false;
  for (;;) {
    if (Fairness::yields(cx)) return std::nullopt;
    const long count = platform::splice_without_waiting(in.used_.number, out.used_.number, most);
    if (count >= 0) {
      Fairness::count(cx);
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
    if (in.kind_ == Kind::pipe && out.kind_ == Kind::pipe && ready_now(out.used_, POLLOUT)) {
      input_waits = !ready_now(in.used_, POLLIN);
      if (!input_waits && !std::exchange(looked_ready, true)) continue;
    }
    DescriptorStream* waiting = input_waits ? &in : &out;
    Poll<IoStatus> waited = waiting->wait_after_eagain(cx);
    if (!waited) return std::nullopt;
    if (!waited->ok()) return Result<std::size_t, IoError>(Err{waited->error()});
  }
}

}  // namespace tarvel
