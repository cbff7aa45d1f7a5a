/*
 * Passes one write(2) through to the descriptor, keeping errno only when the call failed.
 */
#include "io/byte_sink.h"

#include <unistd.h>

#include <cerrno>

namespace tarvel {

RawWrite DescriptorSink::write(const char* data, std::size_t size) noexcept {
  const ssize_t count = ::write(descriptor_, data, size);
  return {static_cast<long>(count), count < 0 ? errno : 0};
}

}  // namespace tarvel
