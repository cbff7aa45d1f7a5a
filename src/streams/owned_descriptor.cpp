/*
 * Closing goes through `release`, so the table ends the number's streams before close(2) lets the
 * system hand it out again.
 */
#include "streams/owned_descriptor.h"

#include <unistd.h>

#include "streams/stream_table.h"

namespace tarvel {

void OwnedDescriptor::close() noexcept {
  const int number = release();
  if (number >= 0) (void)::close(number);
}

int OwnedDescriptor::release() noexcept {
  // The member becomes -1 first, so a repeated call finds nothing to end or close.
  const int number = std::exchange(number_, -1);
  if (number >= 0 && streams_ != nullptr) streams_->end(Descriptor{number});
  return number;
}

}  // namespace tarvel
