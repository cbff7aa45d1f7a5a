// One call on a descriptor, made in a way that cannot wait, for each way a stream can make
// its calls (descriptor_stream.h says which descriptor gets which).
//
// - plain: the call itself, on what never waits for another process (a regular file, a
//   device that never blocks), or on a description that is non-blocking already;
// - socket: recv/send with MSG_DONTWAIT, non-blocking for that one call;
// - message_socket: the same on a socket whose data come in messages (SOCK_DGRAM,
//   SOCK_SEQPACKET), read with recvmsg, which tells a message cut to the buffer (MSG_TRUNC):
//   the read then fails with EMSGSIZE rather than hand over part of a message as if it were
//   all of it. An empty message is not the end of the input (`empty_message`); only a peer
//   that will send no more (a hang-up, with nothing left queued) is, since recv returns 0
//   for both. Where poll has no POLLRDHUP, a sequenced-packet peer that only shut its
//   writing side down (and keeps the socket) raises no hang-up, so its zeros pass for empty
//   messages, read on under the fairness budget until a signal;
// - own_description: the call on a non-blocking description of the stream's own;
// - checked_readiness: the call on a description that may block, made only when readiness
//   promises it cannot wait: a read takes at most what FIONREAD says is queued (with nothing
//   queued, only when poll reports an end or an error), a write waits for poll to report room
//   and hands over at most `ready_write_most` bytes (descriptor_facts.h: PIPE_BUF to a pipe,
//   which a pipe with room takes whole; to a terminal the stream's TerminalPiece; one byte to
//   another device);
// - refused: the call the descriptor was not opened for, which fails with EBADF as it would.
//
// A call that could not be made without waiting reports EAGAIN, as a non-blocking call does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "event_loop/descriptor.h"

namespace tarvel {

enum class CallMethod : std::uint8_t {
  plain,
  socket,
  message_socket,
  own_description,
  checked_readiness,
  refused
};

// What one call did: `count` bytes (0 at the end of a read's input), or `count` < 0 and the
// error number in `error`.
struct CallOutcome {
  ssize_t count;
  int error;
  // A read took an empty message: nothing to hand over and not the end of the input. The next
  // message may be queued already, so the read is made again rather than waited for.
  bool empty_message = false;
};

[[nodiscard]] CallOutcome read_once(CallMethod method, Descriptor descriptor,
                                    std::span<char> buffer) noexcept;
[[nodiscard]] CallOutcome write_once(CallMethod method, Descriptor descriptor,
                                     std::string_view bytes, std::size_t ready_write_most) noexcept;

}  // namespace tarvel
