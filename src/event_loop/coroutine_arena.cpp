#include "event_loop/coroutine_arena.h"

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_FRAMES_ON_THE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_FRAMES_ON_THE_HEAP 1
#endif
#endif

namespace tarvel::detail {
namespace {

constexpr std::size_t k_alignment = alignof(std::max_align_t);
constexpr std::size_t k_capacity = std::size_t{16} * 1024;

// Only the one event-loop thread makes coroutine frames. Blocks are taken from the top; a block
// freed at the top gives its room back at once, any other when the arena is empty again.
struct Arena {
  alignas(k_alignment) unsigned char bytes[k_capacity] = {};
  std::size_t top = 0;
  std::size_t live = 0;
};

constinit Arena g_arena;

constexpr std::size_t rounded(std::size_t size) {
  return (size + k_alignment - 1) / k_alignment * k_alignment;
}

bool in_arena(const void* frame) {
  const auto address = reinterpret_cast<std::uintptr_t>(frame);
  const auto start = reinterpret_cast<std::uintptr_t>(g_arena.bytes);
  return address >= start && address < start + k_capacity;
}

}  // namespace

void* allocate_coroutine_frame(std::size_t size) {
#ifndef TARVEL_FRAMES_ON_THE_HEAP
  const std::size_t needed = rounded(size);
  if (needed <= k_capacity - g_arena.top) {
    void* frame = g_arena.bytes + g_arena.top;
    g_arena.top += needed;
    ++g_arena.live;
    return frame;
  }
#endif
  return ::operator new(size);
}

void free_coroutine_frame(void* frame, std::size_t size) noexcept {
  // Unsized: clang declares the sized form only with -fsized-deallocation.
  if (!in_arena(frame)) {
    ::operator delete(frame);
    return;
  }
  const std::size_t offset =
      static_cast<std::size_t>(static_cast<unsigned char*>(frame) - g_arena.bytes);
  if (offset + rounded(size) == g_arena.top) g_arena.top = offset;
  if (--g_arena.live == 0) g_arena.top = 0;
}

}  // namespace tarvel::detail
