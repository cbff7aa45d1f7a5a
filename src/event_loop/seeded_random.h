// The event loop's random source: a small generator seeded afresh in every process, so
// that two runs of the program do not share their draws.
#pragma once

#include <cstdint>

#include "event_loop/context.h"

namespace tarvel {

class SeededRandom final : public RandomSource {
 public:
  // Seeds from the kernel's random pool, or from the clock and process identity when the
  // pool cannot be read.
  SeededRandom() noexcept;
  std::uint32_t index_below(std::uint32_t bound) noexcept override;

 private:
  std::uint64_t next() noexcept;

  std::uint64_t state_;
};

}  // namespace tarvel
