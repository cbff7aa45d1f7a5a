#include "cli/similarity.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cli/similarity_detail.h"
#include "text/utf8.h"

namespace tarvel::cli {
namespace {

// Texts up to this many scalar values are measured in stack buffers. Every built-in flag and
// nearly every mistyped one fits, so the common diagnostic allocates nothing here.
constexpr std::size_t k_inline_scalars = 128;

// Space for `size` elements, on the stack when they fit and on the heap otherwise. On the
// stack the elements start out indeterminate; the caller writes each before reading it.
template <typename T>
class Scratch {
 public:
  explicit Scratch(std::size_t size) : size_(size) {
    if (size > k_inline_scalars) heap_.reset(new T[size]);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  [[nodiscard]] std::span<T> elements() noexcept {
    return {heap_ ? heap_.get() : inline_.data(), size_};
  }

 private:
  std::size_t size_;
  std::array<T, k_inline_scalars> inline_;  // NOLINT: written before it is read
  std::unique_ptr<T[]> heap_;
};

// `out` holds exactly as many elements as `bytes` has scalar values.
void decode_into(std::string_view bytes, std::span<char32_t> out) noexcept {
  std::size_t position = 0;
  for (char32_t& scalar : out) {
    const auto lead = static_cast<unsigned char>(bytes[position]);
    if (lead < 0x80) {
      scalar = lead;
      ++position;
      continue;
    }
    const text::Utf8Step step = text::decode_step(bytes.substr(position));
    scalar = step.scalar;
    position += step.length;
  }
}

// The value as a double. Where the floating-point unit computes in a wider format (x87),
// an expression's value may stay in that format until it is compared, and a name that
// sits on the threshold then compares equal where the double lies above it. A store to
// a volatile double is the one form that every compiler must round, whatever its flags:
// -ffloat-store is GCC's alone, -fexcess-precision=standard reaches C++ only in newer
// ones, and SSE arithmetic needs a processor that the target's baseline may lack.
// An 80-bit result rounded once more this way is the double result itself for texts of
// up to 1024 scalar values, far longer than any name near the threshold: a quotient of
// such counts lies too far from every halfway point between doubles to be rounded onto
// one, and the sums of such terms are exact in 64 bits. Elsewhere this costs a store.
double as_double(double value) noexcept {
  volatile double stored = value;
  return stored;
}

// Both lengths are non-zero and `matches` is at least 1. The bound and the similarity both
// come from here, so they share every double operation.
double jaro_formula(std::size_t matches, std::size_t transpositions, std::size_t la,
                    std::size_t lb) noexcept {
  const auto m = static_cast<double>(matches);
  const double left = as_double(m / static_cast<double>(la));
  const double right = as_double(m / static_cast<double>(lb));
  const double in_order = as_double((m - static_cast<double>(transpositions)) / m);
  // Keep this order of operations: dividing each term by 3 first rounds differently, and
  // names that sit exactly on the threshold as fractions then lose their suggestion.
  return as_double(as_double(as_double(left + right) + in_order) / 3.0);
}

// Over scalar values, or over the bytes themselves when both texts are ASCII, where each byte
// is one scalar value and nothing needs decoding.
template <class Unit>
double jaro_of_scalars(std::span<const Unit> left, std::span<const Unit> right,
                       std::span<unsigned char> left_matched,
                       std::span<unsigned char> right_matched) noexcept {
  const std::size_t la = left.size();
  const std::size_t lb = right.size();
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;

  std::fill(left_matched.begin(), left_matched.end(), 0);
  std::fill(right_matched.begin(), right_matched.end(), 0);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t first = i > window ? i - window : 0;
    const std::size_t last = std::min(lb - 1, i + window);
    for (std::size_t j = first; j <= last; ++j) {
      if (right_matched[j] != 0 || right[j] != left[i]) continue;
      left_matched[i] = 1;
      right_matched[j] = 1;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;

  std::size_t out_of_order = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < la; ++i) {
    if (left_matched[i] == 0) continue;
    while (right_matched[j] == 0) ++j;
    if (left[i] != right[j]) ++out_of_order;
    ++j;
  }
  return jaro_formula(matches, out_of_order / 2, la, lb);
}

}  // namespace

double jaro_similarity(std::string_view a, std::string_view b) {
  return detail::jaro_similarity_of_lengths(a, text::measure(a), b, text::measure(b));
}

double detail::jaro_similarity_of_lengths(std::string_view a, text::TextLength a_length,
                                          std::string_view b, text::TextLength b_length) {
  const std::size_t la = a_length.scalars;
  const std::size_t lb = b_length.scalars;
  if (la == 0 && lb == 0) return 1.0;
  if (la == 0 || lb == 0) return 0.0;

  Scratch<unsigned char> left_matched(la);
  Scratch<unsigned char> right_matched(lb);
  // Only ASCII is one byte a scalar value: a byte above 0x7F may stand for a whole U+FFFD.
  if (a_length.ascii && b_length.ascii) {
    return jaro_of_scalars(std::span<const char>(a), std::span<const char>(b),
                           left_matched.elements(), right_matched.elements());
  }
  Scratch<char32_t> left(la);
  Scratch<char32_t> right(lb);
  decode_into(a, left.elements());
  decode_into(b, right.elements());
  return jaro_of_scalars(std::span<const char32_t>(left.elements()),
                         std::span<const char32_t>(right.elements()), left_matched.elements(),
                         right_matched.elements());
}

std::optional<std::string> similar_flag(std::string_view name,
                                        std::span<const std::string> candidates) {
  const std::optional<std::size_t> best = most_similar(
      name, candidates, [](const std::string& candidate) -> std::string_view { return candidate; });
  if (!best) return std::nullopt;
  return candidates[*best];
}

namespace detail {

double largest_jaro_similarity(std::size_t la, std::size_t lb) noexcept {
  if (la == 0 && lb == 0) return 1.0;
  if (la == 0 || lb == 0) return 0.0;
  return jaro_formula(std::min(la, lb), 0, la, lb);
}

std::optional<std::string> similar_flag_measuring_every_candidate(
    std::string_view name, std::span<const std::string> candidates) {
  const std::optional<std::size_t> best = choose_most_similar(
      name, candidates, [](const std::string& candidate) -> std::string_view { return candidate; },
      /*stop_early=*/false);
  if (!best) return std::nullopt;
  return candidates[*best];
}

}  // namespace detail
}  // namespace tarvel::cli
