/*
 * Reads a descriptor in chunks into one growable buffer and hands out views of its bytes. A poll
 * first completes any wait for a file change, then any read under way, then asks take for a
 * result; when there is none it makes room, starts another read and goes round again. The offsets
 * start_, scanned_, searched_, match_ and end_ all index that buffer, so code that moves its bytes
 * must shift them together.
 */
#include "command/line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/portable_calls.h"

namespace tarvel {
namespace {

constexpr StaticText k_too_long = "a line is longer than the limit of {} bytes";

}  // namespace

Poll<Result<std::string_view, IoError>> NextLine::poll(Context& cx) {
  return reader_->poll(cx, form_, pattern_);
}

LineReader::~LineReader() {
  changing_.reset();
  // The read was given a span of buffer_, so it must be gone before that memory is released.
  reading_.reset();
  (void)platform::resize_memory(buffer_, capacity_, 0);
}

Poll<LineReader::Got> LineReader::poll(Context& cx, NextLine::Form form, std::string_view pattern) {
  for (;;) {
    if (changing_) {
      Poll<IoStatus> changed = changing_->poll(cx);
      if (!changed) return std::nullopt;
      changing_.reset();
      if (!changed->ok()) return Got(Err{changed->error()});
      IoStatus checked = check_truncation();
      if (!checked.ok()) return Got(Err{checked.error()});
    }
    if (reading_) {
      Poll<Result<std::size_t, IoError>> got = reading_->poll(cx);
      if (!got) return std::nullopt;
      reading_.reset();
      if (!got->ok()) return Got(Err{got->error()});
      // The end of a followed file is only a pause: at_end_ stays false, and the loop goes round
      // to poll the new wait before returning.
      if (got->value() == 0 && follow_ != nullptr) {
        changing_.emplace(follow_->changed());
        continue;
      }
      if (got->value() == 0) at_end_ = true;
      end_ += got->value();
    }
    if (too_long_) return Got(Err{IoError::fixed(k_too_long, limit_)});
    std::optional<Got> taken = take(form, pattern);
    if (taken) return *taken;
    if (!make_room()) return Got(Err{IoError::from_os_error(ENOMEM)});
    // make_room has left at least k_chunk free, so the span is never empty; a read of zero bytes
    // would pass for the end of the input.
    const std::size_t room = std::min(k_chunk, capacity_ - end_);
    reading_.emplace(io_->read(from_, std::span<char>(buffer_ + end_, room)));
  }
}

std::optional<LineReader::Got> LineReader::take(NextLine::Form form, std::string_view pattern) {
  using Form = NextLine::Form;
  if (form == Form::AsRead) {
    cut_ = false;  // nothing of a line is ever kept back
    if (start_ < end_) {
      const std::string_view piece(buffer_ + start_, end_ - start_);
      start_ = scanned_ = searched_ = end_;
      match_ = SIZE_MAX;
      return Got(piece);
    }
    if (at_end_) return Got(std::string_view{});
    return std::nullopt;
  }
  if (form == Form::Holding) {
    std::optional<Got> found = take_holding(pattern);
    if (found) return found;
  } else if (scanned_ < end_) {
    const char* const from = buffer_ + scanned_;
    const std::size_t size = end_ - scanned_;
    const char* found = form == Form::Line ? static_cast<const char*>(std::memchr(from, '\n', size))
                                           : platform::find_last(from, size, '\n');
    if (found != nullptr) return hand_over(static_cast<std::size_t>(found - buffer_) + 1);
    scanned_ = end_;
  }
  // No line feed is left in [start_, end_) here, so this is one unfinished line: with a limit of
  // 10, ten bytes may still wait for their line feed and eleven fail.
  if (end_ - start_ > limit_) {
    too_long_ = true;
    return Got(Err{IoError::fixed(k_too_long, limit_)});
  }
  if (std::exchange(cut_, false) && start_ < end_ &&
      (form != Form::Holding || match_ != SIZE_MAX)) {
    return hand_over(end_);
  }
  if (!at_end_) return std::nullopt;
  // The last line, without a line feed; a search that found nothing in it drops it.
  if (start_ == end_ || (form == Form::Holding && match_ == SIZE_MAX)) {
    start_ = scanned_ = searched_ = end_;
    return Got(std::string_view{});
  }
  return hand_over(end_);
}

std::optional<LineReader::Got> LineReader::take_holding(std::string_view pattern) {
  if (match_ == SIZE_MAX && searched_ < end_) {
    // A pattern with a line feed fits in no single line, so it is not searched for and counts as
    // unmatched.
    const char* found = pattern.find('\n') == std::string_view::npos
                            ? platform::find_bytes(buffer_ + searched_, end_ - searched_, pattern)
                            : nullptr;
    if (found != nullptr) {
      match_ = static_cast<std::size_t>(found - buffer_);
      // No line feed in the pattern, so its line starts after the last one before it; the
      // lines before that held no match and go unseen.
      const std::size_t before = std::min(std::max(scanned_, start_), match_);
      const char* feed = platform::find_last(buffer_ + before, match_ - before, '\n');
      if (feed != nullptr) start_ = static_cast<std::size_t>(feed - buffer_) + 1;
      scanned_ = match_ + pattern.size();
    } else {
      // A match may yet start in the last bytes, with the rest of it still to be read.
      searched_ = std::max(searched_, end_ - std::min(end_, pattern.size() - 1));
      if (scanned_ < end_) {
        const char* feed = platform::find_last(buffer_ + scanned_, end_ - scanned_, '\n');
        if (feed != nullptr) start_ = static_cast<std::size_t>(feed - buffer_) + 1;
        scanned_ = end_;
      }
      // No match can span a line feed. With end_ at 100 and a pattern of 5 bytes, searched_ is 96;
      // if the last line feed put start_ at 98, it moves up to 98.
      searched_ = std::max(searched_, start_);
      return std::nullopt;
    }
  }
  if (match_ == SIZE_MAX) return std::nullopt;
  if (scanned_ < end_) {
    const auto* feed =
        static_cast<const char*>(std::memchr(buffer_ + scanned_, '\n', end_ - scanned_));
    if (feed != nullptr) return hand_over(static_cast<std::size_t>(feed - buffer_) + 1);
    scanned_ = end_;
  }
  return std::nullopt;
}

bool LineReader::passes_limit(std::size_t from, std::size_t to) const noexcept {
  if (limit_ == k_no_limit) return false;
  // A view may hold several lines, so each is measured by itself: with a limit of 3, a line of 2
  // bytes goes by and one of 4 after it returns true.
  while (from < to) {
    const auto* feed = static_cast<const char*>(std::memchr(buffer_ + from, '\n', to - from));
    const std::size_t line_end = feed == nullptr ? to : static_cast<std::size_t>(feed - buffer_);
    if (line_end - from > limit_) return true;
    from = line_end + 1;
  }
  return false;
}

LineReader::Got LineReader::hand_over(std::size_t past) {
  if (passes_limit(start_, past)) {
    too_long_ = true;
    return Got(Err{IoError::fixed(k_too_long, limit_)});
  }
  const std::string_view lines(buffer_ + start_, past - start_);
  // Only offsets move here; the bytes stay in place until a later call runs make_room, so the view
  // holds until then.
  start_ = scanned_ = past;
  searched_ = std::max(searched_, past);
  match_ = SIZE_MAX;
  return Got(lines);
}

IoStatus LineReader::check_truncation() noexcept {
  struct stat status = {};
  const off_t at = ::lseek(from_.number, 0, SEEK_CUR);
  if (at < 0 || ::fstat(from_.number, &status) != 0) return IoError::last_os_error();
  // An offset of 500 with a size of 500 or more leaves the position alone; a size of 120 sends it
  // back to the start.
  if (status.st_size >= at) return {};
  if (::lseek(from_.number, 0, SEEK_SET) < 0) return IoError::last_os_error();
  cut_ = true;
  return {};
}

void LineReader::forget(std::size_t count) noexcept {
  if (end_ > count) std::memmove(buffer_, buffer_ + count, end_ - count);
  end_ -= count;
  start_ -= count;
  scanned_ -= count;
  // A found match moves start_ but not searched_, which may then lie below count; the subtraction
  // must not wrap.
  searched_ -= std::min(searched_, count);
  if (match_ != SIZE_MAX) match_ -= count;
}

bool LineReader::make_room() {
  // An empty remainder costs no copy; otherwise bytes are moved only when less than one chunk is
  // free at the end, not before each read.
  if (start_ == end_ || (start_ > 0 && capacity_ - end_ < k_chunk)) forget(start_);
  // After a long line: back to the usual size, which frees the pages it took.
  constexpr std::size_t k_usual = 2 * k_chunk;
  std::size_t wanted = capacity_;
  // Shrinking needs more than 512 KiB of capacity and at most 128 KiB in use, so the 256 KiB left
  // still has room for a full chunk.
  if (capacity_ > 2 * k_usual && end_ <= k_chunk) wanted = k_usual;
  // A line longer than the buffer: twice the room, whose pages cost nothing until a read
  // writes them, and which takes the line over without a copy of its bytes.
  if (wanted - end_ < k_chunk) wanted = capacity_ == 0 ? k_usual : capacity_ * 2;
  if (wanted == capacity_) return true;
  char* resized = platform::resize_memory(buffer_, capacity_, wanted);
  if (resized == nullptr) return false;
  buffer_ = resized;
  capacity_ = wanted;
  return true;
}

}  // namespace tarvel
