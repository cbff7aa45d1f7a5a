#include "event_loop/seeded_random.h"

#include <time.h>
#include <unistd.h>

#include "platform/portable_calls.h"

namespace tarvel {

SeededRandom::SeededRandom() noexcept : state_(0) {
  std::uint64_t seed = 0;
  if (!platform::fill_from_entropy(&seed, sizeof seed)) {
    timespec now = {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    seed = static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
           (static_cast<std::uint64_t>(::getpid()) << 17) ^ reinterpret_cast<std::uintptr_t>(&seed);
  }
  state_ = seed;
}

// splitmix64: one multiply-xorshift chain per draw, and every seed is a good one.
std::uint64_t SeededRandom::next() noexcept {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::uint32_t SeededRandom::index_below(std::uint32_t bound) noexcept {
  if (bound <= 1) return 0;
  // Rejecting the top sliver of the range keeps every index exactly equally likely.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  std::uint64_t draw = next();
  while (draw >= limit) draw = next();
  return static_cast<std::uint32_t>(draw % bound);
}

}  // namespace tarvel
