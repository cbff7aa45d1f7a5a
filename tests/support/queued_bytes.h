// What a pipe holds now, taken without waiting, for tests that drain a pipe a command fills.
#pragma once

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace tarvel::testing {

inline std::string take_queued(int read_end) {
  std::string bytes;
  char chunk[4096];
  int queued = 0;
  while (::ioctl(read_end, FIONREAD, &queued) == 0 && queued > 0) {
    const ssize_t count = ::read(read_end, chunk, sizeof chunk);
    if (count <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

}  // namespace tarvel::testing
