// A growable text that keeps its first bytes inline.
//
// Every text the program prints on its common paths (the help, a diagnostic) is a few
// hundred bytes, and the program runs for about a millisecond: building them in inline
// storage keeps those paths free of the heap, and the first allocation of a process is
// the expensive one. Longer texts (a very long invocation name, say) move to the heap.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tarvel::text {

template <std::size_t InlineCapacity>
class BasicTextBuffer {
 public:
  static constexpr std::size_t k_inline_capacity = InlineCapacity;

  BasicTextBuffer() noexcept = default;
  explicit BasicTextBuffer(std::string_view bytes) { append(bytes); }
  BasicTextBuffer(BasicTextBuffer&& other) noexcept { *this = std::move(other); }
  BasicTextBuffer& operator=(BasicTextBuffer&& other) noexcept {
    if (this == &other) return *this;
    heap_ = std::move(other.heap_);
    capacity_ = other.capacity_;
    size_ = other.size_;
    if (!heap_) std::memcpy(inline_, other.inline_, size_);
    other.capacity_ = k_inline_capacity;
    other.size_ = 0;
    return *this;
  }
  BasicTextBuffer(const BasicTextBuffer&) = delete;
  BasicTextBuffer& operator=(const BasicTextBuffer&) = delete;
  ~BasicTextBuffer() = default;

  BasicTextBuffer& append(std::string_view bytes) {
    if (bytes.empty()) return *this;
    reserve(size_ + bytes.size());
    std::memcpy(data() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return *this;
  }
  BasicTextBuffer& append(std::size_t count, char byte) {
    reserve(size_ + count);
    std::memset(data() + size_, byte, count);
    size_ += count;
    return *this;
  }
  BasicTextBuffer& push_back(char byte) { return append(1, byte); }

  void pop_back() noexcept { --size_; }
  [[nodiscard]] char back() const noexcept { return data()[size_ - 1]; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::string_view view() const noexcept { return {data(), size_}; }
  [[nodiscard]] std::string str() const { return std::string(view()); }

  friend bool operator==(const BasicTextBuffer& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  [[nodiscard]] char* data() noexcept { return heap_ ? heap_.get() : inline_; }
  [[nodiscard]] const char* data() const noexcept { return heap_ ? heap_.get() : inline_; }

  void reserve(std::size_t needed) {
    if (needed <= capacity_) return;
    std::size_t grown = capacity_ * 2;
    if (grown < needed) grown = needed;
    std::unique_ptr<char[]> larger(new char[grown]);
    std::memcpy(larger.get(), data(), size_);
    heap_ = std::move(larger);
    capacity_ = grown;
  }

  std::unique_ptr<char[]> heap_;
  std::size_t capacity_ = k_inline_capacity;
  std::size_t size_ = 0;
  char inline_[k_inline_capacity];
};

// Room for every text of the common paths: the help, a diagnostic.
using TextBuffer = BasicTextBuffer<512>;

}  // namespace tarvel::text
