// Starting and watching real child processes in unit tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "children/child.h"
#include "children/program.h"
#include "children/registry.h"
#include "event_loop/event_loop.h"
#include "event_loop/task.h"
#include "io/standard_streams.h"
#include "streams/stream_table.h"
#include "support/loop.h"

namespace tarvel::testing {

// A program by its words (name first) whose standard output goes where `out` says and
// whose other streams go to the null device, so that nothing reaches the test's own output.
struct ProgramWords {
  std::vector<std::string_view> words;
  ChildStream out = ChildStream::null_device();
  ChildStream in = ChildStream::null_device();
  std::chrono::nanoseconds grace = k_default_grace;

  [[nodiscard]] Program program() const {
    Program made;
    made.name = words.front();
    made.arguments = std::span<const std::string_view>(words).subspan(1);
    made.in = in;
    made.out = out;
    made.err = ChildStream::null_device();
    made.grace = grace;
    return made;
  }
};

// The wait for a child as a task of its own, for a loop to run. A coroutine of internal
// linkage: clang 14 cannot emit an inline one (in a section of its own) under
// -fsanitize=function ("Cannot represent a difference across sections").
namespace {
[[maybe_unused]] Task<Result<ExitStatus, IoError>> wait_for(Child& child) {
  co_return co_await child.wait();
}
}  // namespace

// Starts it, or throws with the failure's text.
inline Child start_or_throw(ChildRegistry& registry, StreamTable& streams,
                            const ProgramWords& words) {
  Result<Child, SystemError> started = registry.start(words.program(), streams, standard_output());
  if (!started.ok()) throw std::runtime_error(Failure(started.error()).render_chain());
  return std::move(started).value();
}

// Runs a task to its end on a loop of its own.
template <class T>
T block_on_new_loop(Task<T> task) {
  EventLoop loop(make_reactor());
  return loop.block_on(task);
}

// Reads a descriptor to its end, or only up to the first line feed, waiting with poll(2)
// where it is non-blocking.
inline std::string read_from(int descriptor, bool one_line) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // A line is read a byte at a time, so that nothing after it is taken.
    const ssize_t count = ::read(descriptor, buffer, one_line ? 1 : sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
      if (one_line && bytes.back() == '\n') return bytes;
    } else if (count == 0) {
      return bytes;
    } else if (errno == EAGAIN) {
      pollfd ready{descriptor, POLLIN, 0};
      (void)::poll(&ready, 1, -1);
    } else if (errno != EINTR) {
      throw std::runtime_error("read failed");
    }
  }
}
inline std::string read_to_end(int descriptor) { return read_from(descriptor, false); }
// For a child that goes on running after the line.
inline std::string read_line(int descriptor) { return read_from(descriptor, true); }

// A /proc field of a process: the line of /proc/PID/status that starts with `name`, without
// it; nothing when the process or the field is gone.
inline std::optional<std::string> status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return std::nullopt;
}

// Whether a process of that number exists now, running or a zombie.
inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Waits, between short sleeps, until the process is gone altogether (reaped by whoever is
// its parent); false if it is still there after the bound.
inline bool wait_until_gone(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(1000);
  }
  return true;
}

}  // namespace tarvel::testing
