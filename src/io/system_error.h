// Why an operation a command asked of the system failed: the operation, what it acted on,
// and the system's error.
//
// Opening a path, connecting to or listening on an address, starting a program, reading a
// stream: each names its act and its object in the one form "could not OPERATION 'SUBJECT'",
// followed by the error's text. The subject is what the user gave (a path, a program's name,
// an address) shown escaped (text/escaped.h), so that the text names exactly that and never
// another; a stream of this process ("standard input") is named unquoted. It converts to the
// `Failure` the entry point reports without a call of its own; a command that handles some
// errors itself (a path that does not exist yet) asks for `error()` first.
#pragma once

#include <string>
#include <string_view>

#include "io/io_error.h"
#include "io/static_text.h"

namespace tarvel {

class SystemError {
 public:
  // `subject` as the bytes the user gave.
  SystemError(StaticText operation, std::string_view subject, IoError error);
  // A subject already in its shown form (an address with its port, "[::1]:80").
  [[nodiscard]] static SystemError shown_as(StaticText operation, std::string shown, IoError error);
  // A stream of this process, named as it is: "could not read standard input".
  [[nodiscard]] static SystemError on_stream(StaticText operation, StaticText stream,
                                             IoError error);
  // Standard output refused bytes: its failure is the error's text alone, as for the frame's
  // own output, so every report of a full disk or a gone reader reads the same.
  [[nodiscard]] static SystemError on_standard_output(IoError error);

  // What the operation was for, when its subject is not the program it served: "could not
  // change to directory 'DIR' for 'NAME'".
  [[nodiscard]] SystemError for_program(std::string_view name) &&;

  [[nodiscard]] const IoError& error() const noexcept { return error_; }
  [[nodiscard]] const char* operation() const noexcept { return operation_; }
  // The subject as the text shows it, without quotes.
  [[nodiscard]] const std::string& subject() const noexcept { return subject_; }
  // "could not OPERATION 'SUBJECT'", the text before the error's; empty for standard output.
  [[nodiscard]] std::string context() const;

 private:
  enum class Shown : unsigned char { quoted, unquoted, bare };

  SystemError(const char* operation, std::string shown, Shown form, IoError error) noexcept;

  const char* operation_;
  std::string subject_;
  Shown form_;
  std::string for_;  // the program it was for, shown; empty for none
  IoError error_;
};

}  // namespace tarvel
