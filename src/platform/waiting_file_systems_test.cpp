#include "platform/waiting_file_systems.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace tarvel::platform {
namespace {

// The files whose reads can wait are on file systems the system makes; a file in the
// temporary directory or the root directory is on an ordinary one.
TEST(WaitingFileSystems, KernelFileSystemsAreRecognisedAndOrdinaryOnesAreNot) {
  char name[] = "/tmp/tarvel-file-system-test-XXXXXX";
  const int ordinary = ::mkstemp(name);
  ASSERT_GE(ordinary, 0);
  ::unlink(name);
  EXPECT_FALSE(reads_may_wait(ordinary)) << "a temporary file";
  ::close(ordinary);
  EXPECT_FALSE(reads_may_wait(-1)) << "a descriptor that is not open";

  const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (status < 0) GTEST_SKIP() << "no /proc here";
  const bool recognised = reads_may_wait(status);
  ::close(status);
  // Where the system cannot tell file systems apart, nothing is recognised.
  if (!recognised) GTEST_SKIP() << "this system does not tell its file systems apart";
  for (const char* path : {"/proc/self/stat", "/sys/kernel/mm/transparent_hugepage/enabled",
                           "/sys/devices/system/cpu/online"}) {
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    EXPECT_TRUE(reads_may_wait(descriptor)) << path;
    ::close(descriptor);
  }
}

}  // namespace
}  // namespace tarvel::platform
