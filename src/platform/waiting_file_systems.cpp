#include "platform/waiting_file_systems.h"

#if defined(TARVEL_HAVE_STATFS_F_TYPE)
#include <sys/vfs.h>
#elif defined(TARVEL_HAVE_STATFS_F_FSTYPENAME)
#include <sys/mount.h>
#include <sys/param.h>

#include <cstring>
#endif

namespace tarvel::platform {

bool reads_may_wait([[maybe_unused]] int descriptor) noexcept {
#if defined(TARVEL_HAVE_STATFS_F_TYPE)
  // The magic numbers of <linux/magic.h>, spelled out: that header is not on every system
  // that has fstatfs with f_type.
  constexpr unsigned long k_procfs = 0x9fa0;
  constexpr unsigned long k_sysfs = 0x62656572;
  constexpr unsigned long k_tracefs = 0x74726163;
  constexpr unsigned long k_debugfs = 0x64626720;
  constexpr unsigned long k_fuse = 0x65735546;  // fuse and fuseblk alike
  struct statfs status = {};
  if (::fstatfs(descriptor, &status) != 0) return false;
  const auto type = static_cast<unsigned long>(status.f_type);
  return type == k_procfs || type == k_sysfs || type == k_tracefs || type == k_debugfs ||
         type == k_fuse;
#elif defined(TARVEL_HAVE_STATFS_F_FSTYPENAME)
  struct statfs status = {};
  if (::fstatfs(descriptor, &status) != 0) return false;
  // FreeBSD's and macOS's own names, and those of their FUSE ports.
  for (const char* name : {"procfs", "linprocfs", "linsysfs", "fusefs", "macfuse", "osxfuse"}) {
    if (std::strncmp(status.f_fstypename, name, sizeof status.f_fstypename) == 0) return true;
  }
  return false;
#else
  return false;
#endif
}

}  // namespace tarvel::platform
