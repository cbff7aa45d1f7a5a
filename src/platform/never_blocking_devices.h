// Which character devices never make a call wait: the null, zero and full devices and the
// random device that never waits for entropy (/dev/urandom). A stream makes plain calls on
// them in both pollers, and the poll(2) reactor counts them as always ready, as epoll does by
// refusing them.
//
// POSIX names the null device but fixes no device numbers. Where the system fixes them
// (Linux's list of devices: 1:3, 1:5, 1:7 and 1:9) the numbers are compared; elsewhere the
// numbers are those of the system's own devices, found by stat(2) of their paths the first
// time they are asked for, and a path that is missing (a chroot without them) recognises
// nothing. Either way the answer is about the device, whatever path it was opened by.
#pragma once

#include <sys/stat.h>

namespace tarvel::platform {

// Whether `status` (of an open descriptor) is one of those devices.
[[nodiscard]] bool never_blocks(const struct stat& status) noexcept;

// The two ways, each compiled everywhere so that both are tested: by the fixed numbers
// (false for everything where the system fixes none), and by the devices' paths.
[[nodiscard]] bool never_blocks_by_fixed_numbers(const struct stat& status) noexcept;
[[nodiscard]] bool never_blocks_by_device_paths(const struct stat& status) noexcept;

}  // namespace tarvel::platform
