#include "platform/process_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/fresh_process.h"

namespace tarvel::platform {
namespace {

using testing::Findings;

bool close_on_exec(int descriptor) { return (::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0; }

// The stand-in for closing a spawned child's descriptors marks this process's own.
TEST(ProcessCalls, TheStandInMarksEveryDescriptorFromTheLowestCloseOnExecAndNoOther) {
  const int below = ::dup(0);
  const int lowest = ::dup(0);
  const int above = ::dup(0);
  // Far past the others, where a listing finds it as soon as a loop over the numbers does.
  const int far = ::fcntl(0, F_DUPFD, 200);
  ASSERT_GE(below, 3);
  ASSERT_GT(above, lowest);
  ASSERT_GE(far, 200);
  mark_close_on_exec_from(lowest);
  EXPECT_FALSE(close_on_exec(below));
  EXPECT_TRUE(close_on_exec(lowest));
  EXPECT_TRUE(close_on_exec(above));
  EXPECT_TRUE(close_on_exec(far));
  EXPECT_FALSE(close_on_exec(0));
  for (const int descriptor : {below, lowest, above, far}) ::close(descriptor);
}

// Readable once the child has ended, before it is reaped; or no such descriptor at all.
TEST(ProcessCalls, AProcessHandleBecomesReadableWhenTheChildEnds) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(gate[1]);
    char byte;
    (void)!::read(gate[0], &byte, 1);
    ::_exit(0);
  }
  ::close(gate[0]);
  const int handle = open_process_handle(pid);
  if (handle < 0) {
    EXPECT_EQ(errno, ENOSYS) << "only a system without them refuses";
  } else {
    EXPECT_TRUE(close_on_exec(handle));
    pollfd ready{handle, POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 0), 0) << "not while the child runs";
    ::close(gate[1]);
    gate[1] = -1;
    EXPECT_EQ(::poll(&ready, 1, 10000), 1) << "once it has ended";
    ::close(handle);
  }
  if (gate[1] >= 0) ::close(gate[1]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// An orphaned grandchild comes to a subreaper, which can reap it.
TEST(ProcessCalls, ASubreaperGetsTheOrphansOfItsChildren) {
  EXPECT_IN_FRESH_PROCESS([] {
    Findings findings;
    if (!become_child_subreaper()) return findings;  // a system without: init takes them
    int report[2];
    findings.expect(::pipe(report) == 0, "a pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      const pid_t parent_at_first = ::getpid();
      const pid_t grandchild = ::fork();
      if (grandchild == 0) {
        // Until its parent has gone, then it tells who its parent is now.
        while (::getppid() == parent_at_first) ::usleep(1000);
        const pid_t parent = ::getppid();
        (void)!::write(report[1], &parent, sizeof parent);
        ::_exit(0);
      }
      ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    findings.expect(::waitpid(child, &status, 0) == child, "the child is reaped");
    pid_t parent = 0;
    findings.expect(::read(report[0], &parent, sizeof parent) == sizeof parent, "a report");
    findings.expect(parent == ::getpid(), "the orphan's parent is this process");
    findings.expect(::waitpid(-1, &status, 0) > 0, "the orphan is reaped here");
    return findings;
  });
}

}  // namespace
}  // namespace tarvel::platform
