// What a command asks to run: a program, its arguments, its environment and working
// directory, where its three standard streams go, and how long it is given to end once asked
// to.
//
// All but the environment is a view: the name, the arguments, the directory and the
// descriptors must stay valid until the start returns (children/registry.h), which copies
// what the child needs. The environment owns its strings (children/child_environment.h).
#pragma once

#include <chrono>
#include <span>
#include <string_view>

#include "children/child_environment.h"
#include "event_loop/descriptor.h"

namespace tarvel {

// Where one standard stream of the child goes.
class ChildStream {
 public:
  enum class Kind { inherited, null_device, pipe, descriptor, same_as_output };

  // The same stream of this process (descriptor 0, 1 or 2).
  [[nodiscard]] static constexpr ChildStream inherited() noexcept { return {Kind::inherited, -1}; }
  // /dev/null, opened in the child for reading and writing.
  [[nodiscard]] static constexpr ChildStream null_device() noexcept {
    return {Kind::null_device, -1};
  }
  // A new pipe: the child gets one end, the command the other as an owned descriptor
  // (children/child.h), whose description is its own and non-blocking.
  [[nodiscard]] static constexpr ChildStream pipe() noexcept { return {Kind::pipe, -1}; }
  // A descriptor the command holds; it stays the command's, the child gets a copy.
  [[nodiscard]] static constexpr ChildStream from(Descriptor held) noexcept {
    return {Kind::descriptor, held.number};
  }
  // For standard error only: wherever the child's standard output goes, this process's own
  // when that is inherited, the very same pipe when it is a pipe (which the command then
  // reads both from; the child gets no pipe of its own for standard error). The start of a
  // program that gives it to standard input or output fails with EINVAL.
  [[nodiscard]] static constexpr ChildStream same_as_output() noexcept {
    return {Kind::same_as_output, -1};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] int descriptor() const noexcept { return descriptor_; }

 private:
  constexpr ChildStream(Kind kind, int descriptor) noexcept
      : kind_(kind), descriptor_(descriptor) {}

  Kind kind_;
  int descriptor_;
};

// Two seconds: enough for a program to finish what it writes and remove what it made, short
// enough that a caller who asked the run to end does not wait long for one that will not.
inline constexpr std::chrono::nanoseconds k_default_grace = std::chrono::seconds(2);

struct Program {
  // Searched in the directories of PATH, unless it holds a '/': then it is the path itself.
  // It is also the program's first argument (argv[0]).
  std::string_view name;
  // The arguments after the name, as bytes. None may hold a NUL byte, nor may the name.
  std::span<const std::string_view> arguments;
  ChildEnvironment environment = ChildEnvironment();
  // Where the program starts; empty: this process's working directory. A relative name of
  // the program (one that holds a '/') and relative directories of PATH are taken from there.
  // One the child cannot change to fails the start, naming the directory (registry.h).
  std::string_view working_directory = {};
  ChildStream in = ChildStream::inherited();
  ChildStream out = ChildStream::inherited();
  ChildStream err = ChildStream::inherited();
  // Between SIGTERM and SIGKILL when the child is ended (children/ending.h).
  std::chrono::nanoseconds grace = k_default_grace;
};

}  // namespace tarvel
