/*
 * Checks ExitStatus from two sides: forked children supply real wait statuses for
 * from_wait_status, while the wrapper ending and the plain text are checked on values built
 * directly. Expected signal descriptions are taken from strsignal at run time, so the tests don't
 * depend on one C library's wording.
 */
#include "children/exit_status.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace tarvel {
namespace {

// How a process that really ended is read back: a wait status made by the kernel.
ExitStatus ending_of_forked(void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The body must end the process itself; if it returns, code 99 matches no expectation and the
    // child never runs on into the remaining tests.
    body();
    ::_exit(99);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return ExitStatus::from_wait_status(status);
}

TEST(ExitStatus, AWaitStatusReadsAsTheCodeOrTheSignal) {
  EXPECT_EQ(ending_of_forked([] { ::_exit(0); }), ExitStatus::exited_with(0));
  EXPECT_EQ(ending_of_forked([] { ::_exit(42); }), ExitStatus::exited_with(42));
  EXPECT_EQ(ending_of_forked([] { ::_exit(255); }), ExitStatus::exited_with(255));
  // An ignored SIGTERM would be inherited across fork and raise would return, giving code 99, so
  // the default action is restored first.
  EXPECT_EQ(ending_of_forked([] {
              ::signal(SIGTERM, SIG_DFL);
              ::raise(SIGTERM);
            }),
            ExitStatus::killed_by(SIGTERM));
}

TEST(ExitStatus, AWrapperEndsWithTheProgramsCodeOrAFailureNamingTheSignal) {
  struct Case {
    const char* name;
    ExitStatus status;
    std::string_view program;
    int code;             // when it exited
    // Empty marks a row that must succeed; for the other rows `code` is not looked at.
    std::string failure;  // when a signal ended it
  };
  // In the last row the program name holds one ESC byte, which the message must show as the four
  // characters \x1b.
  const Case cases[] = {
      {"exit 0", ExitStatus::exited_with(0), "sh", 0, ""},
      {"exit 1", ExitStatus::exited_with(1), "sh", 1, ""},
      {"exit 255", ExitStatus::exited_with(255), "sh", 255, ""},
      {"a segmentation fault", ExitStatus::killed_by(SIGSEGV), "sh", 0,
       "'sh' was killed by signal " + std::to_string(SIGSEGV) + " (" + ::strsignal(SIGSEGV) + ")"},
      {"SIGKILL, a name with a control", ExitStatus::killed_by(SIGKILL), "a\x1b]b", 0,
       "'a\\x1b]b' was killed by signal " + std::to_string(SIGKILL) + " (" + ::strsignal(SIGKILL) +
           ")"},
  };
  for (const Case& c : cases) {
    const Result<ExitCode, Failure> ending = c.status.as_wrapper_ending(c.program);
    ASSERT_EQ(ending.ok(), c.failure.empty()) << c.name;
    if (ending.ok()) {
      EXPECT_EQ(ending.value(), c.code) << c.name;
    } else {
      EXPECT_EQ(ending.error().render_chain(), c.failure) << c.name;
    }
  }
}

TEST(ExitStatus, ReadsAsPlainText) {
  EXPECT_EQ(ExitStatus::exited_with(0).text(), "exited with code 0");
  EXPECT_EQ(ExitStatus::exited_with(255).text(), "exited with code 255");
  EXPECT_EQ(ExitStatus::killed_by(SIGKILL).text(),
            "was killed by signal " + std::to_string(SIGKILL) + " (" + ::strsignal(SIGKILL) + ")");
}

}  // namespace
}  // namespace tarvel
