#include "platform/never_blocking_devices.h"

// major() and minor() come from here on Linux and from <sys/types.h> elsewhere.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif
#include <sys/types.h>

#include <array>
#include <cstddef>

namespace tarvel::platform {
namespace {

constexpr std::array<const char*, 4> k_device_paths = {"/dev/null", "/dev/zero", "/dev/full",
                                                       "/dev/urandom"};

// The numbers of whichever of the devices exist, found once.
struct DeviceNumbers {
  std::array<dev_t, k_device_paths.size()> numbers{};
  std::size_t count = 0;

  DeviceNumbers() noexcept {
    for (const char* path : k_device_paths) {
      struct stat status = {};
      if (::stat(path, &status) == 0 && S_ISCHR(status.st_mode)) {
        numbers[count++] = status.st_rdev;
      }
    }
  }
};

}  // namespace

bool never_blocks_by_fixed_numbers([[maybe_unused]] const struct stat& status) noexcept {
#ifdef __linux__
  // The memory devices: major 1, minors 3 (null), 5 (zero), 7 (full) and 9 (urandom).
  if (!S_ISCHR(status.st_mode) || major(status.st_rdev) != 1) return false;
  const unsigned minor_number = minor(status.st_rdev);
  return minor_number == 3 || minor_number == 5 || minor_number == 7 || minor_number == 9;
#else
  return false;
#endif
}

bool never_blocks_by_device_paths(const struct stat& status) noexcept {
  if (!S_ISCHR(status.st_mode)) return false;
  static const DeviceNumbers devices;
  for (std::size_t i = 0; i < devices.count; ++i) {
    if (devices.numbers[i] == status.st_rdev) return true;
  }
  return false;
}

bool never_blocks(const struct stat& status) noexcept {
#ifdef TARVEL_HAVE_FIXED_DEVICE_NUMBERS
  return never_blocks_by_fixed_numbers(status);
#else
  return never_blocks_by_device_paths(status);
#endif
}

}  // namespace tarvel::platform
