// Single write calls of the program made to fail with strace, for what no descriptor does on
// cue: a write that would block or that accepts nothing, after which the stream takes every
// byte again. The program is linked statically, so the calls cannot be replaced in-process.
// Stdout is a file of its own and the injection is limited to the calls that write to it,
// so the count is the program's writes to stdout whatever else the process writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

std::optional<std::string> find_strace() {
  const char* search = std::getenv("PATH");
  std::string_view rest = search != nullptr ? search : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (directory.empty()) continue;
    std::string candidate = std::string(directory) + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct Injected {
  std::string out;
  std::string err;
  Ending ending;
};

// Runs the program under strace, with `injection` applied to the writes to its stdout.
Injected run_injected(const std::string& strace, const std::string& injection,
                      const std::vector<std::string>& arguments) {
  TemporaryFile stdout_file;
  Spawn spawn;
  spawn.binary = strace;
  spawn.argv = {"strace", "-f", "-qq", "-o", "/dev/null"};
  // Only the writes to the stdout file are traced, so only they count for `when`.
  spawn.argv.insert(spawn.argv.end(), {"-P", stdout_file.path(), "-e", "trace=write"});
  if (!injection.empty()) spawn.argv.insert(spawn.argv.end(), {"-e", "inject=write:" + injection});
  spawn.argv.emplace_back(TARVEL_EMPTY_TABLE_BINARY);
  spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
  spawn.out = Slot::from(stdout_file.descriptor());
  // The leak checker stops the process with ptrace, which strace holds already; the rest
  // of the sanitizers still watch the run.
  if (k_address_sanitizer) spawn.environment.emplace_back("LSAN_OPTIONS=detect_leaks=0");
  const Outcome outcome = run(spawn);
  return {stdout_file.contents(), outcome.err, outcome.ending};
}

// Skips a test where strace is missing or cannot trace the program.
class UnderStrace : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> found = find_strace();
    if (!found) GTEST_SKIP() << "strace is not installed";
    strace_ = *found;
    // Tracing needs ptrace, which a container or a security module may refuse.
    const Injected probe = run_injected(strace_, "", {"-V"});
    if (probe.ending != Ending::exited(0) || probe.out != k_version) {
      GTEST_SKIP() << "strace cannot trace the program here (" << describe(probe.ending)
                   << "): " << escaped(probe.err);
    }
  }

  std::string strace_;
};

class ProcessInjectedWrite : public UnderStrace {};
class ProcessMissingNullDevice : public UnderStrace {};

// Reported as not written, the verdict line must not reach stdout afterwards either, even
// though the flush at exit would now succeed.
TEST_F(ProcessInjectedWrite, FailedWriteIsNeverDeliveredLater) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string injection;
    std::string out;
    std::string err;
  };
  const std::string diagnostic(k_bogus_diagnostic);
  const Case cases[] = {
      {"verdict would block",
       {"--bogus"},
       "error=EAGAIN:when=1",
       "",
       diagnostic + verdict_not_written(EAGAIN)},
      {"verdict accepted nothing",
       {"--bogus"},
       "retval=0:when=1",
       "",
       diagnostic +
           "tarvel: the verdict could not be written to stdout: failed to write the buffered "
           "data\n"},
      // A text that was not written is a failure: its report still gets through.
      {"help would block",
       {"--help"},
       "error=EAGAIN:when=1",
       std::string(k_failure_line),
       "tarvel: " + c_library_error_text(EAGAIN) + "\n"},
      {"help accepted nothing",
       {"--help"},
       "retval=0:when=1",
       std::string(k_failure_line),
       "tarvel: failed to write whole buffer\n"},
  };
  for (const Case& c : cases) {
    const Injected seen = run_injected(strace_, c.injection, c.arguments);
    EXPECT_EQ(seen.out, c.out) << c.name;
    EXPECT_EQ(seen.err, c.err) << c.name;
    EXPECT_EQ(seen.ending, Ending::exited(3)) << c.name;
  }
}

// A sandbox without the null device: every open of it fails, as it would there, while the
// rest of the system stays as it is.
TEST_F(ProcessMissingNullDevice, ClosedDescriptorIsReportedOnTheStreamsThatAreOpen) {
  struct Case {
    const char* name;
    Slot in;
    Slot out;
    Slot err;
    std::string expected_out;
    std::string expected_err;
    int code;
  };
  const std::string failure_line(k_failure_line);
  const auto refused = [](const char* stream) {
    return "tarvel: could not open the null device for closed standard " + std::string(stream) +
           ": " + c_library_error_text(ENOENT) + "\n";
  };
  const Case cases[] = {
      {"stdin closed", Slot::closed(), Slot::capture(), Slot::capture(), failure_line,
       refused("input"), 3},
      {"stdout closed", Slot::file("/dev/null"), Slot::closed(), Slot::capture(), "",
       refused("output"), 3},
      {"stderr closed", Slot::file("/dev/null"), Slot::capture(), Slot::closed(), failure_line, "",
       3},
      // Nothing closed, nothing to open: the missing device changes nothing.
      {"nothing closed", Slot::file("/dev/null"), Slot::capture(), Slot::capture(),
       std::string(k_version), "", 0},
  };
  for (const Case& c : cases) {
    Spawn spawn;
    spawn.binary = strace_;
    spawn.argv = {"strace",
                  "-f",
                  "-qq",
                  "-o",
                  "/dev/null",
                  "-P",
                  "/dev/null",
                  "-e",
                  "trace=openat",
                  "-e",
                  "inject=openat:error=ENOENT",
                  TARVEL_BINARY,
                  "-V"};
    spawn.in = c.in;
    spawn.out = c.out;
    spawn.err = c.err;
    if (k_address_sanitizer) spawn.environment.emplace_back("LSAN_OPTIONS=detect_leaks=0");
    const Outcome seen = run(spawn);
    EXPECT_EQ(seen.out, c.expected_out) << c.name;
    EXPECT_EQ(seen.err, c.expected_err) << c.name;
    EXPECT_EQ(seen.ending, Ending::exited(c.code)) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
