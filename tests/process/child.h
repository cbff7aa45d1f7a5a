// Runs the built program as a child process exactly as a caller would: a given argument
// vector (first element included, any bytes), a small explicit environment, each standard
// descriptor set up on purpose, chosen signal dispositions and optional descriptor and
// file-size limits.
// Nothing else of the test process reaches the child. It returns what the child wrote and
// how it ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/descriptor.h"

namespace tarvel::process_test {

// The sanitizer runtime needs descriptors and memory of its own, so a few resource-limit
// cases cannot behave like the plain program when the build is instrumented.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool k_address_sanitizer = true;
#else
inline constexpr bool k_address_sanitizer = false;
#endif
#else
inline constexpr bool k_address_sanitizer = false;
#endif

// Whether the program under test is linked statically: a dynamic one cannot even load
// without a free descriptor.
inline constexpr bool k_static_binary = TARVEL_BINARY_IS_STATIC;

using testing::Fd;

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close-on-exec, so no child ever inherits them by accident.
Pipe make_pipe();
// Shrinks the pipe's buffer to one page where the system can resize a pipe (Linux's
// F_SETPIPE_SZ), so that filling it takes a page rather than the default 64 KiB. Elsewhere
// the pipe keeps its size: filling it takes longer and blocks the same.
void shrink_to_one_page(const Fd& write_end);
// Writes into the pipe until it takes no more and returns the bytes written. The write end
// is left non-blocking or blocking as asked.
std::string fill(const Fd& write_end, bool leave_non_blocking);
// Reads until end of file.
std::string read_to_end(const Fd& descriptor);
// Writes every byte, going on after short counts; throws on an error.
void write_all(int descriptor, const std::string& bytes);
// Bytes that are not all alike, so that a byte out of place shows.
std::string patterned_bytes(std::size_t size);

// A new empty regular file under the temporary directory, open read-write, removed again
// when this ends. The path lets a tool name the file; `contents` reads it from the start.
class TemporaryFile {
 public:
  TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& path() const noexcept { return path_; }
  const Fd& descriptor() const noexcept { return descriptor_; }
  std::string contents() const;

 private:
  std::string path_;
  Fd descriptor_;
};

// An O_PATH handle on the root directory: open, but every read and write on it fails with
// EBADF. Only some systems have them (Linux, FreeBSD); elsewhere this throws, and the tests
// that need one skip.
#ifdef O_PATH
inline constexpr bool k_path_handles = true;
#else
inline constexpr bool k_path_handles = false;
#endif
Fd open_path_handle();

// How one standard descriptor of the child is set up when it starts the program.
struct Slot {
  enum class Kind { Capture, File, Closed, Descriptor, SameAsStdout };
  Kind kind = Kind::Capture;
  std::string path;     // file: opened read-write
  int descriptor = -1;  // descriptor: the caller keeps it and closes its copy after start

  // A pipe that the test reads to the end (stdout and stderr only).
  static Slot capture() { return {}; }
  static Slot file(std::string path) { return {Kind::File, std::move(path), -1}; }
  static Slot closed() { return {Kind::Closed, {}, -1}; }
  static Slot from(const Fd& prepared) { return {Kind::Descriptor, {}, prepared.get()}; }
  // For stderr: whatever stdout is, so the order of the two streams' bytes shows.
  static Slot same_as_stdout() { return {Kind::SameAsStdout, {}, -1}; }
};

// The frame's own texts are pinned against the program over an empty table, so a command
// added to `tarvel` changes none of them; `program` runs `tarvel` itself.
struct Spawn {
  std::string binary = TARVEL_EMPTY_TABLE_BINARY;
  std::vector<std::string> argv;
  // Added to the sanitizer options passed through from the test process, and nothing else.
  std::vector<std::string> environment;
  Slot in = Slot::file("/dev/null");
  Slot out = Slot::capture();
  Slot err = Slot::capture();
  std::optional<rlim_t> open_file_limit;
  // RLIMIT_FSIZE in bytes: a write past it raises SIGXFSZ and fails with EFBIG.
  std::optional<rlim_t> file_size_limit;
  // Every other signal starts with its default action, SIGPIPE included.
  std::vector<int> ignored_signals;
  // Blocked in the signal mask the program starts with; the rest are unblocked.
  std::vector<int> blocked_signals;
  // A process group of its own, in the test's session: its parent, the test, is then outside
  // the group, so the group is not orphaned and a stop signal's default action stops it.
  // Otherwise it shares the test's group, which a test runner may have orphaned.
  bool own_process_group = false;
};

struct Ending {
  bool signalled = false;
  int value = 0;  // the exit code, or the terminating signal

  static Ending exited(int code) { return {false, code}; }
  static Ending killed_by(int signal) { return {true, signal}; }
  friend bool operator==(const Ending&, const Ending&) = default;
};

std::string describe(const Ending& ending);
void PrintTo(const Ending& ending, std::ostream* stream);

struct Outcome {
  std::string out;  // what a captured stdout received (stderr too when they share it)
  std::string err;  // what a captured stderr received
  Ending ending;
};

class Child {
 public:
  // Returns once the program has replaced the child; throws if it could not be started.
  explicit Child(const Spawn& spawn);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was not finished is killed and reaped, so no test leaves one behind.
  ~Child();

  pid_t pid() const noexcept { return pid_; }
  // True once the child has ended; it is not reaped, so its number stays reserved.
  bool has_ended() const;
  // Reads every captured stream to its end, then reaps the child.
  Outcome finish();

 private:
  pid_t pid_ = -1;
  Fd out_;
  Fd err_;
  bool reaped_ = false;
};

Outcome run(const Spawn& spawn);

// Standard outputs that refuse what the program writes, as a caller's can.
enum class RefusingOutput { ReaderGone, DeviceFull, FullNonBlockingPipe };
// What such an output holds on the test's side: the pipe (its read end, where it has one,
// shows what got in) and the bytes that filled it.
struct RefusedOutput {
  Pipe pipe;
  std::string filler;
};
// Points the child's standard output at one; the result must live until the child started.
RefusedOutput refuse_output(Spawn& spawn, RefusingOutput kind);

// Why a child's state cannot be read here, or nothing when it can. The waits below read
// /proc/PID (stat, syscall or wchan, status) as Linux lays it out; a test that needs them
// skips with this reason on a system without it.
std::optional<std::string> why_child_states_are_hidden();

// A binary invoked as tarvel with these arguments.
inline Spawn invoked(std::string binary, const std::vector<std::string>& arguments) {
  Spawn spawn;
  spawn.binary = std::move(binary);
  spawn.argv = {"tarvel"};
  spawn.argv.insert(spawn.argv.end(), arguments.begin(), arguments.end());
  return spawn;
}

// `tarvel` itself, and the program over the test-only table of tests/example_commands.
inline Spawn program(const std::vector<std::string>& arguments) {
  return invoked(TARVEL_BINARY, arguments);
}
inline Spawn example(const std::vector<std::string>& arguments) {
  return invoked(TARVEL_EXAMPLE_COMMANDS_BINARY, arguments);
}

// Waits until the child is blocked in write(2) on the descriptor, by reading its state in
// /proc between yields of the processor. The call is recognised by the target's own number
// for it (SYS_write of <sys/syscall.h>), or failing that by the kernel function it sleeps
// in. False if the child ended first, or never blocked within a generous bound.
bool wait_until_blocked_in_write(const Child& child, int descriptor);
// Either of the two, for a child whose wait for a reader may be the kernel's or the loop's.
bool wait_until_blocked_in_write_or_reactor_wait(const Child& child, int descriptor);

// The same for a child blocked in the reactor's wait for readiness: epoll_wait or
// epoll_pwait, or poll or ppoll in a build on the poll(2) reactor.
bool wait_until_blocked_in_reactor_wait(const Child& child);

// Waits until the child is asleep in a wait for readiness that has no timeout: the reactor's
// wait while no timer runs, or the poll(2) in which a write of the frame waits for room. By
// the call's own arguments where /proc shows them; elsewhere any such wait counts.
bool wait_until_waiting_without_timeout(const Child& child);

// The same for a wait whose timeout is from `least` to `most` milliseconds: a child waiting on
// a timer of about that length. Where /proc shows only that the call has a timeout (ppoll
// takes a pointer) any such wait counts, and where it shows no call at all, any wait of the
// reactor.
bool wait_until_waiting_with_timeout_between(const Child& child, long least, long most);

// A pseudo-terminal: the controller side the test holds, and the device a child gets as a
// standard stream. Raw (the bytes arrive as written) or in its usual canonical mode; nothing
// where the system has none.
struct Terminal {
  Fd controller;
  Fd device;
};
std::optional<Terminal> open_terminal(bool raw);

// For a process that is not the test's own child (a grandchild): waits until it shows in
// `parent`'s list of children, and gives its number; and waits until it is stopped by a signal.
std::optional<pid_t> wait_for_first_child_of(pid_t parent);
bool wait_until_stopped(pid_t process);

// Whether the build ends the processes its children leave behind itself (a subreaper), as
// the Linux build does; elsewhere init reaps them in its own time.
inline constexpr bool k_reaps_orphans = TARVEL_REAPS_ORPHANS;

// Whether a process of that number exists, running or as a zombie.
inline bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The process numbers a command's child wrote, in the order it wrote them.
inline std::vector<pid_t> numbers_in(const std::string& text) {
  std::vector<pid_t> numbers;
  std::istringstream words(text);
  pid_t number = 0;
  while (words >> number) numbers.push_back(number);
  return numbers;
}

// The text of an OS error as the frame writes it.
inline std::string os_text(int number) {
  return std::string(std::strerror(number)) + " (os error " + std::to_string(number) + ")";
}

// The full counts run when TARVEL_FULL_COUNTS is set; CI's two processors get less.
inline bool full_counts() {
  const char* set = std::getenv("TARVEL_FULL_COUNTS");
  return set != nullptr && *set != '\0';
}

// Waits until the child has ended, without reaping it; false if it is still running after a
// generous bound.
bool wait_until_ended(const Child& child);

// Waits until the child has a handler installed for every one of the signals (its caught
// set in /proc), for a child that may never block. False if it ended first, or never did.
bool wait_until_catching(const Child& child, const std::vector<int>& signals);

// After signals were sent to a child blocked in a write: waits until it has either ended or
// taken every signal and gone back to the blocked write. Until then neither is settled, and
// a reader that drained the pipe meanwhile would race the child's end against its write.
enum class Settled { Ended, BlockedAgain, Neither };
Settled wait_until_settled(const Child& child, int descriptor);

// Printable form of arbitrary bytes, for failure messages.
std::string escaped(const std::string& bytes);

}  // namespace tarvel::process_test
