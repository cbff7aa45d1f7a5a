#include "streams/descriptor_calls.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "event_loop/poll_now.h"
#include "platform/portable_calls.h"

namespace tarvel {
namespace {

// SIGPIPE is ignored from start-up on, so a system without the flag loses nothing.
#ifdef MSG_NOSIGNAL
constexpr int k_no_signal = MSG_NOSIGNAL;
#else
constexpr int k_no_signal = 0;
#endif

// For calls on a description that may block: how much a read can take without waiting,
// or 0 when it would wait.
std::size_t readable_now(Descriptor descriptor, std::size_t wanted) noexcept {
  int queued = 0;
  if (::ioctl(descriptor.number, FIONREAD, &queued) == 0 && queued > 0) {
    return static_cast<std::size_t>(queued) < wanted ? static_cast<std::size_t>(queued) : wanted;
  }
  // Nothing queued: only an end or an error makes the read return at once.
  return ready_now(descriptor, POLLIN) ? wanted : 0;
}

CallOutcome outcome_of(ssize_t count) noexcept { return {count, count < 0 ? errno : 0}; }

// After recv gave 0: whether the peer will send no more, so that it was the end of the input
// and not an empty message. A hang-up with nothing queued: a message still queued behind it
// is read first, and whatever empty messages are left carry nothing.
bool peer_is_done(Descriptor descriptor) noexcept {
  const Result<short, IoError> revents =
      poll_now(descriptor, static_cast<short>(POLLIN | platform::peer_done_events()));
  if (!revents.ok()) return true;
  if ((revents.value() & (POLLHUP | platform::peer_done_events())) == 0) return false;
  int queued = 0;
  return ::ioctl(descriptor.number, FIONREAD, &queued) != 0 || queued <= 0;
}

CallOutcome receive_message(Descriptor descriptor, std::span<char> buffer) noexcept {
  iovec part{buffer.data(), buffer.size()};
  msghdr message = {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  const ssize_t count = ::recvmsg(descriptor.number, &message, MSG_DONTWAIT);
  if (count < 0) return outcome_of(count);
  if ((message.msg_flags & MSG_TRUNC) != 0) return {-1, EMSGSIZE};
  if (count == 0 && !peer_is_done(descriptor)) return {-1, 0, true};
  return {count, 0};
}

}  // namespace

CallOutcome read_once(CallMethod method, Descriptor descriptor, std::span<char> buffer) noexcept {
  switch (method) {
    case CallMethod::Socket:
      return outcome_of(::recv(descriptor.number, buffer.data(), buffer.size(), MSG_DONTWAIT));
    case CallMethod::MessageSocket:
      return receive_message(descriptor, buffer);
    case CallMethod::CheckedReadiness: {
      const std::size_t now = readable_now(descriptor, buffer.size());
      if (now == 0) return {-1, EAGAIN};
      return outcome_of(::read(descriptor.number, buffer.data(), now));
    }
    case CallMethod::Plain:
    case CallMethod::OwnDescription:
    case CallMethod::Refused:
      break;
  }
  return outcome_of(::read(descriptor.number, buffer.data(), buffer.size()));
}

CallOutcome write_once(CallMethod method, Descriptor descriptor, std::string_view bytes,
                       std::size_t ready_write_most) noexcept {
  switch (method) {
    case CallMethod::Socket:
    case CallMethod::MessageSocket:
      return outcome_of(
          ::send(descriptor.number, bytes.data(), bytes.size(), MSG_DONTWAIT | k_no_signal));
    case CallMethod::CheckedReadiness: {
      if (!ready_now(descriptor, POLLOUT)) return {-1, EAGAIN};
      // No more than the room readiness promises: a larger write on a blocking description
      // would wait for the rest (a terminal's does).
      const std::size_t most = bytes.size() < ready_write_most ? bytes.size() : ready_write_most;
      return outcome_of(::write(descriptor.number, bytes.data(), most));
    }
    case CallMethod::Plain:
    case CallMethod::OwnDescription:
    case CallMethod::Refused:
      break;
  }
  return outcome_of(::write(descriptor.number, bytes.data(), bytes.size()));
}

}  // namespace tarvel
