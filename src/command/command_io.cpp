#include "command/command_io.h"

#include <cerrno>

#include "command/buffered_writer.h"
#include "io/internal_fault.h"
#include "streams/splice_path.h"

namespace tarvel {

CommandIo::CommandIo(StandardOutput& out, StandardError& err, ChildRegistry& children) noexcept
    : out_(out), err_(err), children_(children) {}

CommandIo::~CommandIo() = default;

BufferedWriter& CommandIo::buffered(Descriptor descriptor) {
  for (const auto& writer : writers_) {
    if (writer->descriptor() == descriptor) {
      // The same number may name another file by now; bytes left for the one before must
      // not go to it.
      writer->check_not_stranded();
      return *writer;
    }
  }
  writers_.push_back(std::make_unique<BufferedWriter>(streams_, descriptor,
                                                      descriptor.number == 1 ? &out_ : nullptr));
  return *writers_.back();
}

bool CommandIoInternals::holds_unwritten(const CommandIo& io) noexcept {
  for (const auto& writer : io.writers_) {
    if (writer->buffered() > 0 && !writer->busy()) return true;
  }
  return false;
}

Task<IoStatus> CommandIoInternals::flush_buffered(CommandIo& io) {
  IoStatus first;
  for (const auto& writer : io.writers_) {
    if (writer->buffered() == 0 || writer->busy()) continue;
    IoStatus flushed = co_await writer->flush();
    if (first.ok() && !flushed.ok()) first = flushed;
  }
  co_return first;
}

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

Poll<Result<std::size_t, IoError>> TransferBytes::poll(Context& cx) {
  if (buffer_.empty()) raise_internal_fault("a command transferred through an empty buffer");
  using Moved = Result<std::size_t, IoError>;
  Result<DescriptorStream*, IoError> input = streams_->get(cx, from_, Direction::in);
  if (!input.ok()) return Moved(Err{input.error()});
  if (writing_) return poll_copy(cx, *input.value());
  Result<DescriptorStream*, IoError> output = streams_->get(cx, to_, Direction::out);
  if (!output.ok()) return Moved(Err{output.error()});
  if (refusals_->refused(*input.value(), *output.value())) return poll_copy(cx, *input.value());
  if (!SplicePath::may_splice(*input.value(), *output.value())) {
    refusals_->refuse(*input.value(), *output.value());
    return poll_copy(cx, *input.value());
  }
  if (out_ != nullptr && !out_->buffered().empty()) {
    // Nothing of its own to write: it sends what `out()` holds, with WriteBytes' rules.
    Poll<IoStatus> flushed = WriteBytes(*streams_, to_, {}, out_).poll(cx);
    if (!flushed) return std::nullopt;
    if (!flushed->ok()) return Moved(Err{flushed->error()});
  }
  Poll<Moved> moved = SplicePath::poll(cx, *input.value(), *output.value(), buffer_.size());
  if (!moved) return std::nullopt;
  if (!moved->ok()) {
    const int error = moved->error().os_error();
    if (error != EINVAL && error != EBADF) return moved;
    // The kernel will not splice this pair; a read and a write give the outcome those
    // calls give, EBADF on standard output counting as written among them.
    refusals_->refuse(*input.value(), *output.value());
    return poll_copy(cx, *input.value());
  }
  if (out_ != nullptr && moved->value() > 0) {
    out_->note_sent_unseen(input.value()->descriptor().number, input.value()->spliced_to(),
                           input.value()->id());
  }
  return moved;
}

Poll<Result<std::size_t, IoError>> TransferBytes::poll_copy(Context& cx, DescriptorStream& input) {
  using Moved = Result<std::size_t, IoError>;
  if (!writing_) {
    Poll<Moved> got = input.poll_read(cx, buffer_);
    if (!got) return std::nullopt;
    if (!got->ok() || got->value() == 0) return got;
    got_ = got->value();
    writing_.emplace(*streams_, to_, std::string_view(buffer_.data(), got_), out_);
  }
  Poll<IoStatus> written = writing_->poll(cx);
  if (!written) return std::nullopt;
  writing_.reset();
  if (!written->ok()) return Moved(Err{written->error()});
  return Moved(got_);
}

}  // namespace tarvel
