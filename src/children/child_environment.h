// The environment a child starts with: this process's own (the default) or none at all, with
// names set and removed over it.
//
// The changes are recorded in order and applied over the base when the child starts, so the
// last change to a name wins; an inherited base is read then too, not when the changes are
// made. A name set that the base holds keeps its place, a new one comes after the base's. It
// owns its strings: what it was given may go once `set` returns.
//
// A name must be non-empty and hold neither '=' nor a NUL byte, and a value no NUL byte; the
// start of a child with one that breaks this fails with EINVAL (children/registry.h), as a
// NUL in an argument does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

class ChildEnvironment {
 public:
  // This process's environment, as it is when the child starts.
  ChildEnvironment() = default;
  // No variable at all but those set.
  [[nodiscard]] static ChildEnvironment empty() {
    ChildEnvironment made;
    made.inherits_ = false;
    return made;
  }

  ChildEnvironment& set(std::string_view name, std::string_view value);
  ChildEnvironment& remove(std::string_view name);

  // Whether the child gets exactly this process's environment, so that it can be passed on
  // without a copy.
  [[nodiscard]] bool unchanged() const noexcept { return inherits_ && changes_.empty(); }
  // Whether every name and value can be passed to a program.
  [[nodiscard]] bool valid() const noexcept;
  // The child's variables, "NAME=VALUE" each: the base (`inherited` when the environment
  // inherits, a null-terminated array as `environ` is) with the changes applied.
  [[nodiscard]] std::vector<std::string> entries(const char* const* inherited) const;

 private:
  struct Change {
    std::string name;
    std::optional<std::string> value;  // none: removed
  };

  bool inherits_ = true;
  std::vector<Change> changes_;
};

}  // namespace tarvel
