/*
 * Every piece of a formatted write ends up in one loop, `write_all`, which repeats sink calls
 * until the piece is taken or an error stops it. Standard error passes each piece straight on.
 * Standard output sends a piece as far as its last newline, joined to pending bytes when both fit,
 * and buffers the remainder. Each path that hands over output also records how the stream now
 * ends, which `at_line_start` reads back.
 */
#include "io/standard_streams.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/portable_calls.h"

namespace tarvel {
namespace {

constexpr StaticText k_direct_write_zero = "failed to write whole buffer";
constexpr StaticText k_buffered_write_zero = "failed to write the buffered data";
// Never shown: a run whose write was cut short is reported as the signal that cut it.
constexpr StaticText k_cut_short = "cut short by a termination signal";

// `accepted` counts from the front of the bytes given and holds beside an error too: "abcdef" with
// three bytes taken before EIO gives 3 and that error.
struct Progress {
  std::size_t accepted;
  std::optional<IoError> error;
};

Progress write_all(ByteSink& sink, std::string_view bytes, StaticText zero_message) {
  std::size_t accepted = 0;
  while (accepted < bytes.size()) {
    const RawWrite raw = sink.write(bytes.data() + accepted, bytes.size() - accepted);
    if (raw.count < 0) {
      if (raw.error == EINTR) continue;
      if (raw.error == k_write_cut_short) return {accepted, IoError::fixed(k_cut_short)};
      // A standard stream the parent closed must not turn every write into a failure.
      if (raw.error == EBADF) return {bytes.size(), std::nullopt};
      return {accepted, IoError::from_os_error(raw.error)};
    }
    // A zero count would leave `accepted` where it was and the loop would never end.
    if (raw.count == 0) return {accepted, IoError::fixed(zero_message)};
    accepted += static_cast<std::size_t>(raw.count);
  }
  return {accepted, std::nullopt};
}

IoStatus to_status(const Progress& progress) {
  if (progress.error) return *progress.error;
  return {};
}

constinit DescriptorSink g_stdout_descriptor{1};
constinit DescriptorSink g_stderr_descriptor{2};
constinit StandardOutput g_stdout{g_stdout_descriptor};
constinit StandardError g_stderr{g_stderr_descriptor};

}  // namespace

IoStatus StandardError::write(Pieces pieces) {
  for (const std::string_view piece : pieces) {
    IoStatus status = to_status(write_all(*sink_, piece, k_direct_write_zero));
    if (!status.ok()) return status;
  }
  return {};
}

IoStatus StandardOutput::write(Pieces pieces) {
  for (const std::string_view piece : pieces) {
    IoStatus status = write_piece(piece);
    if (!status.ok()) return status;
  }
  return {};
}

// An empty report leaves the recorded end alone. Otherwise these bytes are the newest, so a
// spliced tail remembered earlier no longer says how the stream ends.
void StandardOutput::note_sent(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  at_line_start_ = bytes.back() == '\n';
  unseen_.forget();
}

void StandardOutput::note_sent_unseen(int file, off_t end, std::uint64_t source) noexcept {
  // This is the answer `at_line_start` falls back on when the remembered tail yields none.
  at_line_start_ = false;
  unseen_.remember(file, end, source);
}

bool StandardOutput::at_line_start() const noexcept {
  // Buffered bytes go out before anything written later.
  if (used_ > 0) return buffer_[used_ - 1] == '\n';
  return unseen_.ends_line().value_or(at_line_start_);
}

void StandardOutput::drop_front(std::size_t count) noexcept {
  if (count > used_) count = used_;
  // Must come before the move, which overwrites the bytes this view points at.
  note_sent({buffer_, count});
  std::memmove(buffer_, buffer_ + count, used_ - count);
  used_ -= count;
}

// For "one\ntwo" the newline is at index 3, so `lines` is the first four bytes and `rest` is
// "two".
IoStatus StandardOutput::write_piece(std::string_view piece) {
  const char* found = platform::find_last(piece.data(), piece.size(), '\n');
  if (found == nullptr) return buffer_bytes(piece);
  const auto last_newline = static_cast<std::size_t>(found - piece.data());

  const std::string_view lines = piece.substr(0, last_newline + 1);
  const std::string_view rest = piece.substr(last_newline + 1);
  if (used_ == 0) {
    IoStatus status = write_direct(lines);
    if (!status.ok()) return status;
  } else if (used_ + lines.size() <= k_capacity) {
    // Joining the pending start of the line keeps a short line to one system call.
    std::memcpy(buffer_ + used_, lines.data(), lines.size());
    // Counted before the flush, so that on a failure the unaccepted part of these lines stays
    // buffered as well.
    used_ += lines.size();
    IoStatus status = flush();
    if (!status.ok()) return status;
  } else {
    // Pending bytes go first to keep the order; if they fail, this piece is neither sent nor
    // buffered.
    IoStatus status = flush();
    if (!status.ok()) return status;
    status = write_direct(lines);
    if (!status.ok()) return status;
  }
  return buffer_bytes(rest);
}

IoStatus StandardOutput::buffer_bytes(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (used_ + bytes.size() > k_capacity) {
    IoStatus status = flush();
    if (!status.ok()) return status;
  }
  // The buffer is empty by now: with anything pending, a piece this large has just forced the
  // flush above.
  if (bytes.size() >= k_capacity) return write_direct(bytes);
  std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

IoStatus StandardOutput::write_direct(std::string_view bytes) {
  const Progress progress = write_all(*sink_, bytes, k_direct_write_zero);
  // Recorded even when the write failed, since the accepted front has already left.
  note_sent(bytes.substr(0, progress.accepted));
  return to_status(progress);
}

IoStatus StandardOutput::flush() {
  if (used_ == 0) return {};
  const Progress progress = write_all(*sink_, buffered(), k_buffered_write_zero);
  const std::size_t accepted = progress.accepted < used_ ? progress.accepted : used_;
  note_sent({buffer_, accepted});
  std::memmove(buffer_, buffer_ + accepted, used_ - accepted);
  used_ -= accepted;
  return to_status(progress);
}

StandardOutput& standard_output() noexcept { return g_stdout; }
StandardError& standard_error() noexcept { return g_stderr; }

void flush_standard_output_at_exit() noexcept { (void)g_stdout.flush(); }

}  // namespace tarvel
