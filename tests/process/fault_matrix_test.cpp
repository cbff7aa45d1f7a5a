// Each way the environment can refuse the program's output or resources, against each main
// path: what reaches the streams that can still be read, and the exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

struct Path {
  const char* name;
  std::vector<std::string> argv;
  std::string out;
  std::string err;
  int code;
  bool rejected;
};

const std::vector<Path>& paths() {
  static const std::vector<Path> all = {
      {"no arguments", {"tarvel"}, k_help, "", 0, false},
      {"--help", {"tarvel", "--help"}, k_help, "", 0, false},
      {"-V", {"tarvel", "-V"}, std::string(k_version), "", 0, false},
      {"--bogus",
       {"tarvel", "--bogus"},
       std::string(k_verdict),
       std::string(k_bogus_diagnostic),
       1,
       true},
  };
  return all;
}

struct Expected {
  std::string out;
  std::string err;
  bool err_is_ending = false;  // the fault diagnostic before it is the program's own choice
  Ending ending;
};

Expected as_usual(const Path& path) {
  return {path.out, path.err, false, Ending::exited(path.code)};
}

// A text that cannot be written is a failure; a verdict that cannot be written reports
// itself, and no failure report follows.
Expected stdout_refused(const Path& path, int error) {
  if (path.rejected) return {"", path.err + verdict_not_written(error), false, Ending::exited(3)};
  return {"", "tarvel: " + c_library_error_text(error) + "\n", false, Ending::exited(3)};
}

// Start-up could not give a closed descriptor the null device: the report goes to whichever
// of stdout and stderr is open, before anything else runs.
Expected null_device_refused(const std::string& stream, int error) {
  return {std::string(k_failure_line),
          "tarvel: could not open the null device for closed standard " + stream + ": " +
              c_library_error_text(error) + "\n",
          false, Ending::exited(3)};
}

// A path handle (O_PATH) is open, but every write on it fails with EBADF.
enum class In { NullDevice, Closed, PathHandle };
enum class Out {
  Captured,
  ReaderGone,
  DeviceFull,
  FullNonBlockingPipe,
  FileOverSizeLimit,
  PathHandle,
  Closed
};
enum class Err { Captured, DeviceFull, PathHandle, Closed };

struct Fault {
  const char* name;
  Out out;
  Err err;
  In in;
  std::optional<rlim_t> open_file_limit;
  std::vector<int> ignored_signals;
  Expected (*expect)(const Path&);

  [[nodiscard]] bool needs_path_handle() const {
    return in == In::PathHandle || out == Out::PathHandle || err == Err::PathHandle;
  }
  [[nodiscard]] bool needs_device_full() const {
    return out == Out::DeviceFull || err == Err::DeviceFull;
  }
};

const Fault k_faults[] = {
    {"none", Out::Captured, Err::Captured, In::NullDevice, std::nullopt, {}, as_usual},
    {"stdout_reader_gone",
     Out::ReaderGone,
     Err::Captured,
     In::NullDevice,
     std::nullopt,
     {},
     [](const Path& path) { return stdout_refused(path, EPIPE); }},
    {"stdout_dev_full",
     Out::DeviceFull,
     Err::Captured,
     In::NullDevice,
     std::nullopt,
     {},
     [](const Path& path) { return stdout_refused(path, ENOSPC); }},
    {"stdout_full_non_blocking_pipe",
     Out::FullNonBlockingPipe,
     Err::Captured,
     In::NullDevice,
     std::nullopt,
     {},
     [](const Path& path) { return stdout_refused(path, EAGAIN); }},
    // A regular file with a size limit of zero: with SIGXFSZ at its default action the
    // first write would end the process unreported.
    {"stdout_file_over_size_limit",
     Out::FileOverSizeLimit,
     Err::Captured,
     In::NullDevice,
     std::nullopt,
     {},
     [](const Path& path) { return stdout_refused(path, EFBIG); }},
    {"stderr_dev_full", Out::Captured, Err::DeviceFull, In::NullDevice, std::nullopt, {}, as_usual},
    {"stdin_closed", Out::Captured, Err::Captured, In::Closed, std::nullopt, {}, as_usual},
    {"stdout_closed", Out::Closed, Err::Captured, In::NullDevice, std::nullopt, {}, as_usual},
    {"stderr_closed", Out::Captured, Err::Closed, In::NullDevice, std::nullopt, {}, as_usual},
    // Start-up keeps a path handle instead of taking it for a closed descriptor.
    {"stdin_path_handle", Out::Captured, Err::Captured, In::PathHandle, std::nullopt, {}, as_usual},
    {"stdout_path_handle",
     Out::PathHandle,
     Err::Captured,
     In::NullDevice,
     std::nullopt,
     {},
     as_usual},
    {"stderr_path_handle",
     Out::Captured,
     Err::PathHandle,
     In::NullDevice,
     std::nullopt,
     {},
     as_usual},
    // Room for one of the reactor's two descriptors (the epoll descriptor and the eventfd, or
    // the two ends of the self-pipe), not both.
    {"open_file_limit_4",
     Out::Captured,
     Err::Captured,
     In::NullDevice,
     4,
     {},
     [](const Path&) {
       return Expected{
           std::string(k_failure_line),
           "tarvel: could not start the async runtime: " + c_library_error_text(EMFILE) + "\n",
           false, Ending::exited(3)};
     }},
    // Room for the event loop, none for the signal wake-up channel: an internal fault.
    {"open_file_limit_5",
     Out::Captured,
     Err::Captured,
     In::NullDevice,
     5,
     {},
     [](const Path&) {
       return Expected{std::string(k_failure_line), "tarvel: panicked; details above\n", true,
                       Ending::exited(3)};
     }},
    // A limit below 3 leaves no number free for the null device; the descriptors that are
    // open stay usable all the same.
    {"stdin_closed_open_file_limit_0",
     Out::Captured,
     Err::Captured,
     In::Closed,
     0,
     {},
     [](const Path&) { return null_device_refused("input", EMFILE); }},
    {"stdout_closed_open_file_limit_1",
     Out::Closed,
     Err::Captured,
     In::NullDevice,
     1,
     {},
     [](const Path&) { return null_device_refused("output", EMFILE); }},
    {"stderr_closed_open_file_limit_2",
     Out::Captured,
     Err::Closed,
     In::NullDevice,
     2,
     {},
     [](const Path&) { return null_device_refused("error", EMFILE); }},
    // Stdin takes the one number the limit leaves; stdout is the one refused.
    {"stdin_and_stdout_closed_open_file_limit_1",
     Out::Closed,
     Err::Captured,
     In::Closed,
     1,
     {},
     [](const Path&) { return null_device_refused("output", EMFILE); }},
    // Nothing can be told, but the exit code still says failure.
    {"all_closed_open_file_limit_0",
     Out::Closed,
     Err::Closed,
     In::Closed,
     0,
     {},
     [](const Path&) { return null_device_refused("input", EMFILE); }},
    {"sigint_and_sighup_ignored",
     Out::Captured,
     Err::Captured,
     In::NullDevice,
     std::nullopt,
     {SIGINT, SIGHUP},
     as_usual},
};

// What the test could read; a stream sent where the test cannot read it stays empty.
struct Observation {
  std::optional<std::string> out;
  std::optional<std::string> err;
  Ending ending;
};

Observation observe(const Fault& fault, const Path& path) {
  Spawn spawn;
  spawn.argv = path.argv;
  spawn.open_file_limit = fault.open_file_limit;
  spawn.ignored_signals = fault.ignored_signals;
  const Fd path_handle = fault.needs_path_handle() ? open_path_handle() : Fd();
  switch (fault.in) {
    case In::NullDevice:
      break;
    case In::Closed:
      spawn.in = Slot::closed();
      break;
    case In::PathHandle:
      spawn.in = Slot::from(path_handle);
      break;
  }

  RefusedOutput refused;
  std::optional<TemporaryFile> file;
  switch (fault.out) {
    case Out::Captured:
      break;
    case Out::ReaderGone:
      refused = refuse_output(spawn, RefusingOutput::ReaderGone);
      break;
    case Out::DeviceFull:
      refused = refuse_output(spawn, RefusingOutput::DeviceFull);
      break;
    case Out::FullNonBlockingPipe:
      refused = refuse_output(spawn, RefusingOutput::FullNonBlockingPipe);
      break;
    case Out::FileOverSizeLimit:
      file.emplace();
      spawn.out = Slot::from(file->descriptor());
      spawn.file_size_limit = 0;
      break;
    case Out::PathHandle:
      spawn.out = Slot::from(path_handle);
      break;
    case Out::Closed:
      spawn.out = Slot::closed();
      break;
  }
  switch (fault.err) {
    case Err::Captured:
      break;
    case Err::DeviceFull:
      spawn.err = Slot::file("/dev/full");
      break;
    case Err::PathHandle:
      spawn.err = Slot::from(path_handle);
      break;
    case Err::Closed:
      spawn.err = Slot::closed();
      break;
  }

  Child child(spawn);
  refused.pipe.write.reset();
  const Outcome outcome = child.finish();
  Observation seen{std::nullopt, std::nullopt, outcome.ending};
  if (fault.out == Out::Captured) seen.out = outcome.out;
  if (fault.err == Err::Captured) seen.err = outcome.err;
  if (fault.out == Out::FullNonBlockingPipe) {
    // Nothing may have squeezed in: the pipe held only the filler all along.
    const std::string held = read_to_end(refused.pipe.read);
    if (held.compare(0, refused.filler.size(), refused.filler) == 0) {
      seen.out = held.substr(refused.filler.size());
    } else {
      seen.out = "<filler damaged> " + escaped(held);
    }
  }
  if (file) seen.out = file->contents();
  return seen;
}

void PrintTo(const Fault& fault, std::ostream* stream) { *stream << fault.name; }

class ProcessFaultMatrix : public ::testing::TestWithParam<Fault> {};

TEST_P(ProcessFaultMatrix, EachPathWritesWhatTheStreamsTakeAndEndsWithItsCode) {
  const Fault& fault = GetParam();
  if (fault.open_file_limit && k_address_sanitizer) {
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own below this limit";
  }
  if (fault.open_file_limit && *fault.open_file_limit < 3 && !k_static_binary) {
    GTEST_SKIP() << "a dynamically linked program needs a free descriptor to load its libraries";
  }
  if (fault.needs_path_handle() && !k_path_handles) {
    GTEST_SKIP() << "this system has no path handles (O_PATH)";
  }
  if (fault.needs_device_full() && ::access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "this system has no /dev/full, the device that is always full";
  }
  for (const Path& path : paths()) {
    const std::string where = std::string(fault.name) + ", " + path.name;
    const Expected expected = fault.expect(path);
    const Observation seen = observe(fault, path);
    if (seen.out) {
      EXPECT_EQ(*seen.out, expected.out) << where;
    }
    if (seen.err && expected.err_is_ending) {
      EXPECT_GT(seen.err->size(), expected.err.size())
          << where << ": no fault diagnostic before the report";
      EXPECT_TRUE(seen.err->ends_with(expected.err))
          << where << ": stderr is " << escaped(*seen.err);
    } else if (seen.err) {
      EXPECT_EQ(*seen.err, expected.err) << where;
    }
    EXPECT_EQ(seen.ending, expected.ending) << where;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProcessFaultMatrix, ::testing::ValuesIn(k_faults),
                         [](const ::testing::TestParamInfo<Fault>& row) {
                           return std::string(row.param.name);
                         });

// The caller reads the instruction line first and the detail after it.
TEST(ProcessFailureReport, StdoutLineComesBeforeTheDetail) {
  if (k_address_sanitizer)
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own below this limit";
  for (const Path& path : paths()) {
    Spawn spawn;
    spawn.argv = path.argv;
    spawn.open_file_limit = 4;
    spawn.err = Slot::same_as_stdout();
    const Outcome outcome = run(spawn);
    EXPECT_EQ(outcome.out, std::string(k_failure_line) +
                               "tarvel: could not start the async runtime: " +
                               c_library_error_text(EMFILE) + "\n")
        << path.name;
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << path.name;
  }
}

}  // namespace
}  // namespace tarvel::process_test
