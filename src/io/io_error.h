// The error value of every operation that talks to the operating system.
//
// An `IoError` is either the error number a failing system call left in errno, read right
// after the call, or a fixed message for the cases where the system reports no error but
// accepts nothing, which may name one number (a limit that was passed). It never links to a
// further cause. Making one never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/static_text.h"

namespace tarvel {

class IoError {
 public:
  // The error number the calling thread's errno holds now; call this right after the
  // failing system call, before anything else can overwrite errno.
  [[nodiscard]] static IoError last_os_error() noexcept;
  [[nodiscard]] static IoError from_os_error(std::int32_t number) noexcept {
    return IoError(static_cast<std::uint32_t>(number), nullptr);
  }
  [[nodiscard]] static IoError fixed(StaticText message) noexcept {
    return IoError(0, message.c_str());
  }
  // A fixed message whose one "{}" stands for `number`.
  [[nodiscard]] static IoError fixed(StaticText message, std::uint64_t number) noexcept {
    return IoError(number, message.c_str());
  }

  [[nodiscard]] bool is_os_error() const noexcept { return message_ == nullptr; }
  // The error number of the OS form; 0 for the fixed form.
  [[nodiscard]] std::int32_t os_error() const noexcept {
    return message_ == nullptr ? static_cast<std::int32_t>(number_) : 0;
  }

  // The display text: the C library's description then " (os error N)", or the fixed
  // message unchanged. Never quoted, padded or followed by a newline.
  [[nodiscard]] std::string text() const;

 private:
  IoError(std::uint64_t number, const char* message) noexcept
      : number_(number), message_(message) {}

  // The error number of the OS form; the number a fixed message names, if it names one.
  std::uint64_t number_;
  const char* message_;
};

// The OS form's text for a description as the C library gave it: ill-formed UTF-8 in the
// description is replaced, then " (os error N)" follows.
[[nodiscard]] std::string os_error_text(std::string_view description, std::int32_t number);

}  // namespace tarvel
