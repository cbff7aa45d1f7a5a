#include "command/line_reader.h"

#include <cstring>

namespace tarvel {

Poll<Result<std::string_view, IoError>> NextLine::poll(Context& cx) {
  return reader_->poll_line(cx);
}

Poll<Result<std::string_view, IoError>> LineReader::poll_line(Context& cx) {
  using Line = Result<std::string_view, IoError>;
  for (;;) {
    if (reading_) {
      Poll<Result<std::size_t, IoError>> got = reading_->poll(cx);
      if (!got) return std::nullopt;
      reading_.reset();
      if (!got->ok()) return Line(Err{got->error()});
      if (got->value() == 0) at_end_ = true;
      end_ += got->value();
    }
    const char* const base = buffer_.get();
    if (scanned_ < end_) {
      const void* found = std::memchr(base + scanned_, '\n', end_ - scanned_);
      if (found != nullptr) {
        const auto past = static_cast<std::size_t>(static_cast<const char*>(found) - base) + 1;
        const std::string_view line(base + start_, past - start_);
        start_ = scanned_ = past;
        return Line(line);
      }
      scanned_ = end_;
    }
    if (at_end_) {
      const std::string_view rest(base + start_, end_ - start_);
      start_ = end_;
      return Line(rest);
    }
    make_room();
    reading_.emplace(io_->read(from_, std::span<char>(buffer_.get() + end_, capacity_ - end_)));
  }
}

void LineReader::make_room() {
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    scanned_ -= start_;
    start_ = 0;
  }
  if (capacity_ - end_ >= k_chunk / 2) return;
  // A line longer than the buffer: twice the room, so that its bytes are moved a bounded
  // number of times however long it grows.
  const std::size_t grown = capacity_ == 0 ? k_chunk : capacity_ * 2;
  auto larger = std::make_unique<char[]>(grown);
  if (end_ > 0) std::memcpy(larger.get(), buffer_.get(), end_);
  buffer_ = std::move(larger);
  capacity_ = grown;
}

}  // namespace tarvel
