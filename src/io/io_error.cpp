#include "io/io_error.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "text/utf8.h"

namespace tarvel {
namespace {

// The C++ library defines _GNU_SOURCE, so glibc hands out the GNU strerror_r, which may
// return a static string instead of filling the buffer. These overloads give both forms
// the XSI contract: the description ends up in the caller's buffer, truncated to fit.
[[maybe_unused]] void into_buffer(int /*xsi_result*/, char* /*buffer*/, std::size_t /*size*/) {}

[[maybe_unused]] void into_buffer(const char* gnu_result, char* buffer, std::size_t size) {
  if (gnu_result == buffer) return;
  const std::size_t length = strnlen(gnu_result, size - 1);
  std::memcpy(buffer, gnu_result, length);
  buffer[length] = '\0';
}

}  // namespace

IoError IoError::last_os_error() noexcept { return from_os_error(errno); }

std::string IoError::text() const {
  if (message_ != nullptr) {
    std::string out = message_;
    const std::size_t at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(number_));
    return out;
  }

  char buffer[128] = {};
  // A description that does not fit is truncated by the call; an unknown number still
  // yields glibc's "Unknown error N". Either way the bytes before the first NUL are used.
  const auto number = static_cast<std::int32_t>(number_);
  into_buffer(strerror_r(number, buffer, sizeof buffer), buffer, sizeof buffer);
  return os_error_text(std::string_view(buffer, strnlen(buffer, sizeof buffer)), number);
}

std::string os_error_text(std::string_view description, std::int32_t number) {
  std::string out = text::to_valid_utf8(description);
  out += " (os error ";
  out += std::to_string(number);
  out += ')';
  return out;
}

}  // namespace tarvel
