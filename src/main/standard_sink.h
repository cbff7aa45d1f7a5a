// The program's own writes to standard output and standard error: they never wait where a
// termination signal cannot end the wait.
//
// The frame's texts (the help, the version, a diagnostic, a verdict, a command's out() and
// err(), the failure report) are written with plain write(2) on descriptors 1 and 2, which
// the parent shares and may have left blocking. A blocked write that a signal interrupts is
// resumed by SA_RESTART, so the signal would be lost. So a `StandardSink` makes only calls
// that cannot wait, and where the descriptor can take nothing it waits in poll(2), which
// a signal always ends, together with the signal channel; a termination signal delivered
// before or during that wait cuts the write short. How a call cannot wait depends on what the
// descriptor is, learnt once by fstat on the first write:
//
// - a regular file, a block device, a directory, a device that never blocks
//   (platform/never_blocking_devices.h): the call itself; none of them waits for another
//   process.
// - a pipe or a FIFO: a write of at most PIPE_BUF bytes once poll reports room (a pipe with
//   room takes that much whole). The first write trusts the look the start-up made at the
//   descriptors, so the program's own paths pay no poll of their own. The race that remains:
//   another writer filling the pipe between the look and the call.
// - a socket: send with MSG_DONTWAIT.
// - a terminal: a non-blocking description of its own (streams/descriptor_facts.h), else, as
//   for the master side of a pseudo-terminal, what a terminal takes whole once poll reports
//   room; its job-control stops end in a termination (signal/job_control.h).
// - any other device: one byte per report of room.
//
// Where the shared description is non-blocking already, its EAGAIN is the error its holder
// chose, as for every other write of the frame.
//
// Once a write has been cut short nothing more of the run is written, so that nothing
// reports success or an invalid invocation after the termination; the failure report, which
// follows, writes each of its lines as far as the descriptor takes it at once and drops the
// rest. A report that is not about a signal may wait for its reader as any write does, and a
// signal ends that wait too. The start-up look, the fstat and the byte counts are the only
// calls these paths add.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/byte_sink.h"

namespace tarvel {

// What the two sinks and the race share: whether a write of the run was cut short by a
// termination signal, and whether the failure report is being written.
class CutShort {
 public:
  [[nodiscard]] bool happened() const noexcept { return cut_; }
  void cut() noexcept { cut_ = true; }
  // From here on, what is written is the failure report.
  void begin_report() noexcept { reporting_ = true; }
  // Whether a write may be made at all: not after a cut, unless it is the report's.
  [[nodiscard]] bool may_write() const noexcept { return !cut_ || reporting_; }

 private:
  bool cut_ = false;
  bool reporting_ = false;
};

// How a sink waits for room: the seam the tests replace.
class RoomWaits {
 public:
  [[nodiscard]] virtual bool termination_requested() noexcept = 0;
  // Makes sure a termination signal can end a wait: its handlers installed and unblocked.
  virtual void prepare() noexcept = 0;
  // Until `descriptor` reports room (or an end or an error) or a termination is requested;
  // false for the termination.
  [[nodiscard]] virtual bool wait_for_room(int descriptor) noexcept = 0;

 protected:
  RoomWaits() = default;
  ~RoomWaits() = default;
  RoomWaits(const RoomWaits&) = default;
  RoomWaits& operator=(const RoomWaits&) = default;
};

class StandardSink final : public ByteSink {
 public:
  constexpr StandardSink(int descriptor, CutShort& cut_short, RoomWaits& waits) noexcept
      : descriptor_(descriptor), cut_short_(&cut_short), waits_(&waits) {}
  StandardSink(const StandardSink&) = delete;
  StandardSink& operator=(const StandardSink&) = delete;

  // What the start-up look saw: the descriptor had room then. Trusted for the first write
  // only, and only while nothing else has written to the descriptor.
  void had_room_at_start() noexcept { room_promised_ = true; }

  RawWrite write(const char* data, std::size_t size) noexcept override;
  void forget_room() noexcept override { room_promised_ = false; }

 private:
  enum class Path : std::uint8_t { Unknown, Plain, Checked, Socket, OwnDescription };

  void learn_path() noexcept;
  // One call that cannot wait: the count, or -1 with errno (EAGAIN: no room now).
  [[nodiscard]] long try_write(const char* data, std::size_t size) noexcept;

  int descriptor_;
  CutShort* cut_short_;
  RoomWaits* waits_;
  Path path_ = Path::Unknown;
  // A terminal's non-blocking description, made once and kept until the process exits.
  int own_description_ = -1;
  // What a checked write hands over once poll reports room (streams/descriptor_facts.h).
  std::size_t ready_most_ = 1;
  bool room_promised_ = false;
  bool prepared_ = false;
};

// The waits of the program itself: poll(2) on the descriptor and the signal channel.
RoomWaits& signal_aware_waits() noexcept;

// The sinks of descriptors 1 and 2 and what they share, for the program's own standard
// streams (run_main hands them to them).
CutShort& frame_cut_short() noexcept;
StandardSink& standard_output_sink() noexcept;
StandardSink& standard_error_sink() noexcept;

}  // namespace tarvel
