/*
 * Writes the diagnostic, then throws `InternalFault` whether or not the write succeeded.
 */
#include "io/internal_fault.h"

#include "io/standard_streams.h"

namespace tarvel {

void raise_internal_fault(std::string_view message) {
  (void)standard_error().write({"tarvel: internal fault: ", message, "\n"});
  throw InternalFault();
}

}  // namespace tarvel
