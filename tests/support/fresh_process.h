// Runs a test body in a new process started from the test binary itself.
//
// Signal handlers, once installed, stay for the life of a process, and the outcome of an
// installation is remembered; a test that depends on either starts from a fresh process
// so that earlier tests cannot have changed it, and its changes die with it. The body
// returns the failures it found, one per line; an empty text passes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvel::testing {

class Findings {
 public:
  void expect(bool holds, const std::string& what) {
    if (!holds) text_ += what + "\n";
  }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

[[noreturn]] inline void exit_with(const Findings& findings) {
  std::fputs(findings.text().c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(findings.text().empty() ? 0 : 1);
}

}  // namespace tarvel::testing

// The re-executing style starts the child from scratch rather than forking this process,
// so nothing an earlier test installed is inherited.
#define EXPECT_IN_FRESH_PROCESS(...)                                                              \
  do {                                                                                            \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                               \
    EXPECT_EXIT(::tarvel::testing::exit_with((__VA_ARGS__)()), ::testing::ExitedWithCode(0), ""); \
  } while (false)
