// Descriptors whose calls need more than the usual care, as a command's input or output,
// seen from outside: devices that never block and pseudo-terminals (each written in calls of
// a useful size, whichever poller the build has, which the child's own count of write calls
// shows), files whose reads wait for another process (a termination signal still ends the
// run), and sockets whose data come in messages (an empty message is not the end, and a long
// one is never cut silently).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "support/expected_texts.h"

namespace tarvel::process_test {
namespace {

using namespace ::tarvel::testing;

// Reads until `size` bytes came, or the other side went.
std::string read_exactly(int descriptor, std::size_t size) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < size) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

// How many write calls (of any kind: write, send, splice...) an ended child made, from its
// counts in /proc, which stay until it is reaped.
std::optional<long> write_calls_of_ended(const Child& child) {
  std::ifstream io("/proc/" + std::to_string(child.pid()) + "/io");
  std::string field;
  long value = 0;
  while (io >> field >> value) {
    if (field == "syscw:") return value;
  }
  return std::nullopt;
}

// A pseudo-terminal whose device side is raw, so that bytes cross it as they are.
Terminal raw_terminal() {
  std::optional<Terminal> pty = open_terminal(true);
  if (!pty) throw std::runtime_error("no pseudo-terminal");
  return std::move(*pty);
}

// copy into devices that never block and into both sides of a pseudo-terminal: byte-exact,
// and in calls of a useful size, whichever poller the build has. A byte per call, as a
// device the poller reports ready once took, would be a million calls here.
TEST(ProcessDescriptorKinds, CopyWritesDevicesAndTerminalsInCallsOfAUsefulSize) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  const std::string input = patterned_bytes(std::size_t{1} << 20);
  TemporaryFile file;
  write_all(file.descriptor().get(), input);
  enum class Out { NullDevice, ZeroDevice, MasterSide, TerminalSide };
  struct Case {
    const char* name;
    Out out;
    long most_writes;
  };
  // copy's buffer is 128 KiB: eight writes fill the devices; a terminal takes a kilobyte or
  // more at a time. The frame's own writes come on top.
  const Case cases[] = {
      {"the null device", Out::NullDevice, 64},
      {"the zero device, which takes writes too", Out::ZeroDevice, 64},
      {"a pseudo-terminal's master side", Out::MasterSide, 1024 + 64},
      {"a terminal", Out::TerminalSide, 1024 + 64},
  };
  for (const Case& c : cases) {
    Spawn spawn = example({"copy"});
    spawn.in = Slot::file(file.path());
    std::optional<Terminal> pty;
    Fd device;
    int read_side = -1;
    switch (c.out) {
      case Out::NullDevice:
        spawn.out = Slot::file("/dev/null");
        break;
      case Out::ZeroDevice:
        device = Fd(::open("/dev/zero", O_WRONLY | O_CLOEXEC));
        spawn.out = Slot::from(device);
        break;
      case Out::MasterSide:
        pty = raw_terminal();
        spawn.out = Slot::from(pty->controller);
        read_side = pty->device.get();
        break;
      case Out::TerminalSide:
        pty = raw_terminal();
        spawn.out = Slot::from(pty->device);
        read_side = pty->controller.get();
        break;
    }
    Child child(spawn);
    std::string received;
    if (read_side >= 0) received = read_exactly(read_side, input.size());
    ASSERT_TRUE(wait_until_ended(child)) << c.name;
    const std::optional<long> writes = write_calls_of_ended(child);
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.ending, Ending::exited(0)) << c.name;
    if (read_side >= 0) {
      EXPECT_TRUE(received == input) << c.name << ": " << received.size() << " bytes came";
    }
    ASSERT_TRUE(writes.has_value()) << c.name << ": no /proc/PID/io here";
    EXPECT_LE(*writes, c.most_writes) << c.name;
  }
}

// A pseudo-terminal's master side, which no path reopens, whose reader never reads: copy's
// piece grows while the terminal takes it, and the write that outgrows the room waits in the
// kernel (where the pieces fill the room exactly, the next waits in the loop); each
// termination signal ends that wait and the run, with the report.
TEST(ProcessDescriptorKinds, ATerminationSignalEndsCopyIntoAMasterSideNobodyReads) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  for (const TerminationSignal& signal : k_termination_signals) {
    Terminal pty = raw_terminal();
    // An odd number of bytes already waiting, so that whole-kilobyte pieces seldom fill the
    // room exactly.
    write_all(pty.controller.get(), std::string(100, 'x'));
    Spawn spawn = example({"copy"});
    spawn.in = Slot::file("/dev/zero");
    spawn.out = Slot::from(pty.controller);
    const TemporaryFile errors;
    spawn.err = Slot::file(errors.path());
    Child child(spawn);
    ASSERT_TRUE(wait_until_blocked_in_write_or_reactor_wait(child, 1)) << signal.name;
    ASSERT_EQ(::kill(child.pid(), signal.number), 0) << signal.name;
    ASSERT_TRUE(wait_until_ended(child)) << signal.name << ": the signal did not end the run";
    const Outcome outcome = child.finish();
    EXPECT_EQ(outcome.ending, Ending::exited(3)) << signal.name;
    EXPECT_EQ(errors.contents(), terminated_by(signal.name)) << signal.name;
  }
}

// Regular files whose reads wait for the kernel to have something: count waits for them in
// the loop, not in a read, so each termination signal ends the run. Each is skipped where
// this machine does not have it, or it cannot be opened (the kernel's log asks for root).
TEST(ProcessDescriptorKinds, ATerminationSignalEndsAReadOfAFileThatWaits) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  const char* const paths[] = {"/proc/kmsg", "/sys/kernel/tracing/trace_pipe",
                               "/sys/kernel/debug/tracing/trace_pipe"};
  std::vector<std::string> skipped;
  for (const char* path : paths) {
    const Fd input(::open(path, O_RDONLY | O_CLOEXEC));
    if (!input.valid()) {
      skipped.push_back(std::string(path) + ": " + c_library_error_text(errno));
      continue;
    }
    for (const TerminationSignal& signal : k_termination_signals) {
      const std::string where = std::string(path) + ", " + signal.name;
      Spawn spawn = example({"count"});
      spawn.in = Slot::from(input);
      Child child(spawn);
      // Whatever the file held is read first; then the wait is the loop's.
      ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child)) << where;
      ASSERT_EQ(::kill(child.pid(), signal.number), 0) << where;
      const Outcome outcome = child.finish();
      EXPECT_EQ(outcome.out, k_failure_line) << where;
      EXPECT_EQ(outcome.err, terminated_by(signal.name)) << where;
      EXPECT_EQ(outcome.ending, Ending::exited(3)) << where;
    }
  }
  if (skipped.size() == std::size(paths)) {
    std::string reasons;
    for (const std::string& reason : skipped) reasons += reason + "; ";
    GTEST_SKIP() << "no file that waits could be opened: " << reasons;
  }
}

// A procfs file with readiness of its own is read through a description of the stream's own;
// what it holds arrives whole, from where the shared description's offset stood.
TEST(ProcessDescriptorKinds, AProcfsFileReadThroughReadinessStartsAtItsOffset) {
  const Fd mounts(::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC));
  if (!mounts.valid()) GTEST_SKIP() << "no /proc/self/mounts here";
  const std::string whole = read_to_end(mounts);
  ASSERT_GT(whole.size(), 10u);
  ASSERT_EQ(::lseek(mounts.get(), 10, SEEK_SET), 10);
  Spawn spawn = example({"copy"});
  spawn.in = Slot::from(mounts);
  const Outcome outcome = run(spawn);
  EXPECT_EQ(outcome.out, whole.substr(10));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.ending, Ending::exited(0));
}

struct Sockets {
  Fd ours;
  Fd theirs;
};

Sockets socket_pair(int type) {
  int ends[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("socketpair");
  }
  return {Fd(ends[0]), Fd(ends[1])};
}

void send_message(const Fd& socket, const std::string& message) {
  ASSERT_EQ(::send(socket.get(), message.data(), message.size(), 0),
            static_cast<ssize_t>(message.size()))
      << "send: " << errno;
}

// A SOCK_SEQPACKET socket carrying "abc", an empty message and "def": the empty message is
// not the end of the input, which comes when the peer closes or shuts its side down.
TEST(ProcessDescriptorKinds, AnEmptyMessageIsNotTheEndOfTheInput) {
  for (const bool shut_down : {false, true}) {
    for (const char* command : {"count", "copy"}) {
      const std::string where =
          std::string(command) + (shut_down ? ", peer shut down" : ", peer closed");
      Sockets sockets = socket_pair(SOCK_SEQPACKET);
      for (const char* message : {"abc", "", "def"}) send_message(sockets.ours, message);
      if (shut_down) {
        ASSERT_EQ(::shutdown(sockets.ours.get(), SHUT_WR), 0);
      } else {
        sockets.ours.reset();
      }
      Spawn spawn = example({command});
      spawn.in = Slot::from(sockets.theirs);
      const Outcome outcome = run(spawn);
      EXPECT_EQ(outcome.out,
                command == std::string("copy") ? "abcdef" : "Standard input held 6 bytes.\n")
          << where;
      EXPECT_EQ(outcome.err, "") << where;
      EXPECT_EQ(outcome.ending, Ending::exited(0)) << where;
    }
  }
}

// A SOCK_DGRAM socket has no end of its input at all, so copy waits on after the empty
// datagram until the signal; what came before is all there.
TEST(ProcessDescriptorKinds, DatagramsGoOnAfterAnEmptyOneUntilTheSignal) {
  if (const auto hidden = why_child_states_are_hidden()) GTEST_SKIP() << *hidden;
  Sockets sockets = socket_pair(SOCK_DGRAM);
  for (const char* message : {"abc", "", "def"}) send_message(sockets.ours, message);
  Spawn spawn = example({"copy"});
  spawn.in = Slot::from(sockets.theirs);
  Child child(spawn);
  ASSERT_TRUE(wait_until_blocked_in_reactor_wait(child));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.out, "abcdef\n" + std::string(k_failure_line));
  EXPECT_EQ(outcome.err, terminated_by("SIGTERM"));
  EXPECT_EQ(outcome.ending, Ending::exited(3));
}

// A message longer than the read's buffer (count's is 64 KiB, copy's 128 KiB) fails the run
// with a text that says so; nothing of it is handed on as if it were all.
TEST(ProcessDescriptorKinds, AMessageLongerThanTheBufferIsNeverCutSilently) {
  const std::string k_cut = "tarvel: a message was longer than the read's buffer\n";
  for (const int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
    for (const char* command : {"count", "copy"}) {
      const std::string where =
          std::string(command) + (type == SOCK_DGRAM ? ", SOCK_DGRAM" : ", SOCK_SEQPACKET");
      Sockets sockets = socket_pair(type);
      const int size = 200'006;
      ASSERT_EQ(::setsockopt(sockets.ours.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
      send_message(sockets.ours, "short");
      send_message(sockets.ours, patterned_bytes(200'006));
      Spawn spawn = example({command});
      spawn.in = Slot::from(sockets.theirs);
      Child child(spawn);
      // A datagram socket never ends its input: a run that took the cut message for a whole
      // one would wait on for more, and is ended (by the destructor) after the bound.
      ASSERT_TRUE(wait_until_ended(child)) << where << ": still running";
      const Outcome outcome = child.finish();
      const std::string data = command == std::string("copy") ? "short\n" : "";
      EXPECT_EQ(outcome.out, data + std::string(k_failure_line)) << where;
      EXPECT_EQ(outcome.err, k_cut) << where;
      EXPECT_EQ(outcome.ending, Ending::exited(3)) << where;
    }
  }
}

}  // namespace
}  // namespace tarvel::process_test
