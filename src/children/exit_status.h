// How a child ended: the code it exited with, or the signal that ended it.
//
// `as_wrapper_ending` is the usual ending of a command that wraps a program: the program's
// code becomes the command's exit code, and a program ended by a signal becomes the failure
// "'NAME' was killed by signal N (DESCRIPTION)", with the C library's description of the
// signal (made valid UTF-8) and the name as the command gave it, shown escaped
// (text/escaped.h) so that it names exactly that program.
#pragma once

#include <string>
#include <string_view>

#include "io/exit_code.h"
#include "io/failure.h"
#include "io/result.h"

namespace tarvel {

class ExitStatus {
 public:
  [[nodiscard]] static ExitStatus exited_with(int code) noexcept { return {false, code}; }
  [[nodiscard]] static ExitStatus killed_by(int signal) noexcept { return {true, signal}; }
  // What waitpid(2) reported for a child that has ended.
  [[nodiscard]] static ExitStatus from_wait_status(int status) noexcept;

  [[nodiscard]] bool exited() const noexcept { return !signalled_; }
  // The exit code (0 to 255), for a child that exited.
  [[nodiscard]] int code() const noexcept { return signalled_ ? -1 : value_; }
  // The signal that ended it, for one that did not exit.
  [[nodiscard]] int signal() const noexcept { return signalled_ ? value_ : 0; }

  // How it ended, as plain text after the program's name: "exited with code 2", "was killed
  // by signal 9 (Killed)".
  [[nodiscard]] std::string text() const;

  [[nodiscard]] Result<ExitCode, Failure> as_wrapper_ending(std::string_view program) const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  ExitStatus(bool signalled, int value) noexcept : signalled_(signalled), value_(value) {}

  bool signalled_;
  int value_;
};

// The C library's description of a signal ("Segmentation fault"), valid UTF-8.
[[nodiscard]] std::string signal_description(int number);

}  // namespace tarvel
