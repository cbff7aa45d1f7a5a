/*
 * Puts one table of open descriptors to three functions that tell whether a device never makes a
 * call wait, and expects the same answer from each. They are given the result of fstat, so the
 * path used for opening plays no part. Asking about /dev/null first shows whether the system fixes
 * device numbers; where it does not, the function that relies on them is left out.
 */
#include "platform/never_blocking_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/portable_calls.h"

namespace tarvel::platform {
namespace {

using Recognises = bool (*)(const struct stat&) noexcept;

struct Way {
  const char* name;
  Recognises recognises;
};

constexpr Way k_ways[] = {{"never_blocks", never_blocks},
                          {"never_blocks_by_fixed_numbers", never_blocks_by_fixed_numbers},
                          {"never_blocks_by_device_paths", never_blocks_by_device_paths}};

struct stat status_of(int descriptor) {
  struct stat status = {};
  // A zeroed status would be answered with false and pass for an ordinary descriptor, so a failure
  // throws.
  if (::fstat(descriptor, &status) != 0) throw std::runtime_error("fstat");
  return status;
}

// What the descriptor is, not the path it was opened by, decides.
TEST(NeverBlockingDevices, TheDevicesAreRecognisedAndNothingElse) {
  struct stat null_status = {};
  ASSERT_EQ(::stat("/dev/null", &null_status), 0);
  const bool numbers_fixed = never_blocks_by_fixed_numbers(null_status);
  int ends[2];
  ASSERT_EQ(make_pipe(ends, O_CLOEXEC), 0);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  struct Case {
    const char* name;
    int descriptor;
    bool never_blocks;
  };
  // The pseudo-terminal is a character device as well, so its row shows that the file type alone
  // does not decide.
  const Case cases[] = {
      {"/dev/null", ::open("/dev/null", O_WRONLY | O_CLOEXEC), true},
      {"/dev/zero", ::open("/dev/zero", O_RDONLY | O_CLOEXEC), true},
      {"/dev/full", ::open("/dev/full", O_WRONLY | O_CLOEXEC), true},
      {"/dev/urandom", ::open("/dev/urandom", O_RDONLY | O_CLOEXEC), true},
      {"/dev/tty's multiplexer", master, false},
      {"a pipe", ends[0], false},
      {"the root directory", ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), false},
  };
  for (const Case& c : cases) {
    if (c.descriptor < 0) {
      ADD_FAILURE() << c.name << ": not opened";
      // A device that is missing fails its own row, and the others are still checked.
      continue;
    }
    const struct stat status = status_of(c.descriptor);
    for (const Way& way : k_ways) {
      if (way.recognises == never_blocks_by_fixed_numbers && !numbers_fixed) continue;
      EXPECT_EQ(way.recognises(status), c.never_blocks) << c.name << ", " << way.name;
    }
    ::close(c.descriptor);
  }
  ::close(ends[1]);
}

}  // namespace
}  // namespace tarvel::platform
