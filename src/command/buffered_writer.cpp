#include "command/buffered_writer.h"

#include <cstring>

#include "io/internal_fault.h"

namespace tarvel {

void BufferedWriter::check_not_stranded() const {
  if (used_ > 0 && !streams_->holds(stream_)) {
    raise_internal_fault("a command closed a descriptor before flushing the bytes buffered for it");
  }
}

void BufferedWriter::drop_written(std::size_t count) noexcept {
  std::memmove(buffer_.get(), buffer_.get() + count, used_ - count);
  used_ -= count;
}

IoStatus BufferedWriter::take(Context& cx, std::string_view bytes) {
  if (used_ == 0) {
    Result<DescriptorStream*, IoError> stream = streams_->get(cx, to_, Direction::Out);
    if (!stream.ok()) return stream.error();
    stream_ = stream.value()->id();
    if (!buffer_) buffer_ = std::make_unique<char[]>(k_capacity);
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

BufferedWrite::~BufferedWrite() {
  if (!writing_) return;
  // Cut short by a race of the command's own: what of the buffer went out is gone from it,
  // the rest waits for the next flush, so no byte is written twice or lost.
  writer_->busy_ = false;
  if (!writing_bytes_) writer_->drop_written(writing_->accepted());
}

void BufferedWrite::start_writing(std::string_view bytes, bool past_the_buffer) {
  // Checked where the buffer would go out, not on every byte taken.
  if (!past_the_buffer) writer_->check_not_stranded();
  writing_.emplace(writer_->write_through(bytes));
  writing_bytes_ = past_the_buffer;
  writer_->busy_ = true;
}

Poll<IoStatus> BufferedWrite::poll(Context& cx) {
  BufferedWriter& writer = *writer_;
  for (;;) {
    if (writing_) {
      Poll<IoStatus> written = writing_->poll(cx);
      if (!written) return std::nullopt;
      writing_.reset();
      writer.busy_ = false;
      if (writing_bytes_) {
        bytes_ = {};
      } else {
        writer.used_ = 0;
      }
      if (!written->ok()) {
        writer.used_ = 0;
        return written;
      }
      continue;
    }
    const std::size_t room = BufferedWriter::k_capacity - writer.used_;
    if (bytes_.size() <= room) {
      if (!bytes_.empty()) {
        IoStatus taken = writer.take(cx, bytes_);
        if (!taken.ok()) return taken;
        bytes_ = {};
      }
      if (!flush_ || writer.used_ == 0) return IoStatus{};
      start_writing({writer.buffer_.get(), writer.used_}, false);
    } else if (writer.used_ > 0) {
      // Filled up first, so that every write of the buffer is a whole one.
      IoStatus taken = writer.take(cx, bytes_.substr(0, room));
      if (!taken.ok()) return taken;
      bytes_.remove_prefix(room);
      start_writing({writer.buffer_.get(), writer.used_}, false);
    } else {
      start_writing(bytes_, true);
    }
  }
}

}  // namespace tarvel
