// Internal faults: violated invariants, which are not failure values.
//
// `raise_internal_fault` writes its own diagnostic to standard error where the fault is
// raised and then unwinds with an `InternalFault`; the containment region in `main`
// catches it and reports "panicked; details above" with exit code 3.
#pragma once

#include <exception>
#include <string_view>

namespace tarvel {

class InternalFault final : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "internal fault"; }
};

[[noreturn]] void raise_internal_fault(std::string_view message);

}  // namespace tarvel
