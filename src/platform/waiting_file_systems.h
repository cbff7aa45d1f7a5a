// Whether a regular file's reads may wait for another process: it lives on a file system
// whose files are made as they are read, by the kernel or by a program (procfs, sysfs,
// tracefs, debugfs, FUSE). Reads of other regular files never wait for another process, so
// a stream makes plain calls on them; these are read through readiness where the file gives
// it (streams/descriptor_stream.h).
//
// Linux tells the file system by fstatfs(2)'s f_type, BSD and macOS by statfs's
// f_fstypename; each form is found at configure time (cmake/Platform.cmake). Where neither is
// there, nothing is recognised and such files are read as any regular file is. There is no
// stand-in to force: not knowing is the stand-in.
#pragma once

namespace tarvel::platform {

// Whether the open `descriptor` names a file on one of those file systems; false when the
// system cannot tell.
[[nodiscard]] bool reads_may_wait(int descriptor) noexcept;

}  // namespace tarvel::platform
