#include "command/command_io.h"

#include <cerrno>

#include "io/internal_fault.h"

namespace tarvel {

Poll<Result<std::size_t, IoError>> ReadBytes::poll(Context& cx) {
  // A read of nothing returns 0, which would read as the end of the input.
  if (buffer_.empty()) raise_internal_fault("a command read into an empty buffer");
  Result<DescriptorStream*, IoError> stream = streams_->get(cx, descriptor_, Direction::in);
  if (!stream.ok()) return Result<std::size_t, IoError>(Err{stream.error()});
  return stream.value()->poll_read(cx, buffer_);
}

IoStatus WriteBytes::ended_by(const IoError& error) noexcept {
  const bool standard_stream = descriptor_.number == 1 || descriptor_.number == 2;
  if (!standard_stream || error.os_error() != EBADF) return error;
  if (out_ != nullptr) {
    out_->drop_front(out_->buffered().size());
    out_->note_sent(bytes_);
  }
  accepted_ = bytes_.size();
  return {};
}

Poll<IoStatus> WriteBytes::poll(Context& cx) {
  Result<DescriptorStream*, IoError> opened = streams_->get(cx, descriptor_, Direction::out);
  if (!opened.ok()) return IoStatus(opened.error());
  DescriptorStream& stream = *opened.value();
  while (out_ != nullptr && !out_->buffered().empty()) {
    Poll<Result<std::size_t, IoError>> written = stream.poll_write(cx, out_->buffered());
    if (!written) return std::nullopt;
    if (!written->ok()) return ended_by(written->error());
    out_->drop_front(written->value());
  }
  while (accepted_ < bytes_.size()) {
    Poll<Result<std::size_t, IoError>> written = stream.poll_write(cx, bytes_.substr(accepted_));
    if (!written) return std::nullopt;
    if (!written->ok()) return ended_by(written->error());
    // Noted as it goes: a run cut short here has sent this much, and its report follows it.
    if (out_ != nullptr) out_->note_sent(bytes_.substr(accepted_, written->value()));
    accepted_ += written->value();
  }
  return IoStatus{};
}

}  // namespace tarvel
