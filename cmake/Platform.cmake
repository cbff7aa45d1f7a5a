# What the system offers, found at configure time by trying each call, never by its name
# (save the device numbers that Linux fixes, which no call can show).
#
# The reactor runs on epoll where the system has it (with an eventfd for wake-ups) and on
# poll(2) with a self-pipe everywhere else; TARVEL_REACTOR picks one by hand. Calls that
# not every POSIX system has get a portable stand-in where they are missing: pipe plus
# fcntl for pipe2, arc4random_buf or getentropy for getrandom, a plain loop for memrchr
# (src/platform/), reads and writes through a buffer for splice (streams/splice_path.cpp),
# the null, zero and full devices' numbers found by stat(2) where the system fixes none
# (platform/never_blocking_devices.h). For children (src/children/,
# src/platform/process_calls.h): SIGCHLD through the signal facility where pidfd_open is
# missing, descriptors marked close-on-exec in the parent where posix_spawn cannot close them
# in the child (posix_spawn_file_actions_addclosefrom_np), and no subreaper where prctl cannot
# make one (PR_SET_CHILD_SUBREAPER): a grandchild orphaned then goes to init, which reaps it.
# For sockets (src/sockets/, src/platform/socket_calls.h): socket(2) and accept(2), then
# fcntl, where socket(2) takes no SOCK_NONBLOCK and SOCK_CLOEXEC or accept4 is missing, and a
# hard link then an unlink where rename cannot refuse to replace (renameat2's RENAME_NOREPLACE).
# TARVEL_PORTABLE_FALLBACKS uses every stand-in even where the call exists, so that a Linux
# build can run the whole suite the way another system would. How a file system is told
# (platform/waiting_file_systems.h) has no stand-in to force: without one, nothing is
# recognised.
#
# The outcome reaches the sources as compile definitions: TARVEL_REACTOR_EPOLL or
# TARVEL_REACTOR_POLL (public, the tests see it too; `tarvel_platform_definitions` holds
# it for targets that do not link the library) and TARVEL_HAVE_<CALL> for each call found
# (private to the library).

include(CheckCXXSymbolExists)

check_cxx_symbol_exists(epoll_create1 sys/epoll.h TARVEL_HAS_EPOLL_CREATE1)
check_cxx_symbol_exists(eventfd sys/eventfd.h TARVEL_HAS_EVENTFD)
if(TARVEL_HAS_EPOLL_CREATE1 AND TARVEL_HAS_EVENTFD)
  set(tarvel_reactor_default epoll)
else()
  set(tarvel_reactor_default poll)
endif()
set(TARVEL_REACTOR ${tarvel_reactor_default} CACHE STRING
  "The reactor's readiness poller: epoll (Linux) or poll (every POSIX system)")
set_property(CACHE TARVEL_REACTOR PROPERTY STRINGS epoll poll)
if(NOT TARVEL_REACTOR MATCHES "^(epoll|poll)$")
  message(FATAL_ERROR "tarvel: TARVEL_REACTOR is '${TARVEL_REACTOR}'; it takes epoll or poll")
endif()
if(TARVEL_REACTOR STREQUAL "epoll" AND NOT tarvel_reactor_default STREQUAL "epoll")
  message(FATAL_ERROR "tarvel: this system lacks epoll_create1 or eventfd; configure with "
                      "-DTARVEL_REACTOR=poll")
endif()
string(TOUPPER "${TARVEL_REACTOR}" tarvel_reactor_upper)
set(tarvel_platform_definitions TARVEL_REACTOR_${tarvel_reactor_upper}=1)
message(STATUS "tarvel: the reactor runs on ${TARVEL_REACTOR}")

option(TARVEL_PORTABLE_FALLBACKS
  "Use the portable stand-ins for pipe2, getrandom, memrchr, memmem, mremap, inotify, splice, pidfd_open, closing descriptors in a spawned child, the child subreaper, socket flags, accept4 and a rename that does not replace even where the system has them" OFF)

# TARVEL_HAVE_<CALL> for each call the build may use, found by compiling and linking a call
# of it (taking its address would not do: C++ declares memrchr twice, once for const). The
# stand-ins for getrandom are themselves calls that some systems lack, found the same way.
include(CheckCXXSourceCompiles)
set(tarvel_have_definitions)
set(tarvel_stand_ins)
macro(tarvel_find_call call includes statement)
  string(TOUPPER "${call}" tarvel_call_upper)
  check_cxx_source_compiles("${includes}
    int main() { char b[8] = {}; int p[2]; (void)p; ${statement}; return b[0]; }"
    TARVEL_HAS_${tarvel_call_upper})
  if(TARVEL_HAS_${tarvel_call_upper})
    list(APPEND tarvel_have_definitions TARVEL_HAVE_${tarvel_call_upper}=1)
  endif()
endmacro()

set(tarvel_found_calls pipe2 memrchr memmem mremap inotify getrandom splice pidfd_open
  spawn_closefrom child_subreaper child_routine socket_flags accept4 rename_noreplace)
if(TARVEL_PORTABLE_FALLBACKS)
  list(APPEND tarvel_stand_ins ${tarvel_found_calls} "fixed device numbers"
    "terminals reopened by name")
else()
  tarvel_find_call(pipe2 "#include <fcntl.h>\n#include <unistd.h>" "(void)pipe2(p, O_CLOEXEC)")
  tarvel_find_call(memrchr "#include <string.h>" "(void)memrchr(b, 0, sizeof b)")
  tarvel_find_call(memmem "#include <string.h>" "(void)memmem(b, sizeof b, b, 1)")
  tarvel_find_call(mremap "#include <sys/mman.h>"
                   "(void)mremap(static_cast<void*>(b), 0, 0, MREMAP_MAYMOVE)")
  tarvel_find_call(inotify "#include <sys/inotify.h>"
                   "(void)inotify_init1(IN_NONBLOCK | IN_CLOEXEC)")
  tarvel_find_call(getrandom "#include <sys/random.h>"
                   "(void)getrandom(b, sizeof b, GRND_NONBLOCK)")
  tarvel_find_call(splice "#include <fcntl.h>"
                   "(void)splice(p[0], nullptr, p[1], nullptr, 1, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)")
  # Through syscall(2): the C library's own wrapper is newer than the call, and the header of
  # its first version declares it without C linkage.
  tarvel_find_call(pidfd_open "#include <sys/syscall.h>\n#include <unistd.h>"
                   "(void)syscall(SYS_pidfd_open, 1, 0)")
  tarvel_find_call(spawn_closefrom "#include <spawn.h>"
                   "posix_spawn_file_actions_t a; (void)posix_spawn_file_actions_addclosefrom_np(&a, 3)")
  tarvel_find_call(child_subreaper "#include <sys/prctl.h>"
                   "(void)prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL)")
  # The start that runs steps of its own in the child before the exec (children/
  # child_routine.h): clone with a stack of its own sharing this process's memory, and the
  # parent-death signal.
  tarvel_find_call(child_routine "#include <sched.h>\n#include <signal.h>\n#include <sys/prctl.h>"
    "(void)clone(nullptr, b + sizeof b, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr); (void)prctl(PR_SET_PDEATHSIG, SIGKILL)")
  tarvel_find_call(socket_flags "#include <sys/socket.h>"
                   "(void)socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)")
  tarvel_find_call(accept4 "#include <sys/socket.h>"
                   "(void)accept4(0, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)")
  tarvel_find_call(rename_noreplace "#include <fcntl.h>\n#include <stdio.h>"
                   "(void)renameat2(AT_FDCWD, b, AT_FDCWD, b, RENAME_NOREPLACE)")
  foreach(call IN ITEMS ${tarvel_found_calls})
    string(TOUPPER "${call}" tarvel_call_upper)
    if(NOT TARVEL_HAS_${tarvel_call_upper})
      list(APPEND tarvel_stand_ins ${call})
    endif()
  endforeach()
  # Not calls to try: Linux fixes the numbers of its memory devices in its list of devices,
  # and reopens any descriptor through /proc/self/fd, where other systems reopen a terminal by
  # its name.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND tarvel_have_definitions TARVEL_HAVE_FIXED_DEVICE_NUMBERS=1
                                        TARVEL_HAVE_PROC_SELF_FD=1)
  else()
    list(APPEND tarvel_stand_ins "fixed device numbers" "terminals reopened by name")
  endif()
endif()
# A file system's kind: Linux's f_type, or the f_fstypename of BSD and macOS.
tarvel_find_call(statfs_f_type "#include <sys/vfs.h>"
  "struct statfs s = {}; (void)fstatfs(0, &s); (void)s.f_type")
if(NOT TARVEL_HAS_STATFS_F_TYPE)
  tarvel_find_call(statfs_f_fstypename "#include <sys/param.h>\n#include <sys/mount.h>"
    "struct statfs s = {}; (void)fstatfs(0, &s); (void)s.f_fstypename[0]")
endif()
# A spawned child's working directory has no stand-in in the portable start: where the C
# library cannot change it between fork and exec, a start with one fails with ENOSYS.
tarvel_find_call(spawn_chdir "#include <spawn.h>"
  "posix_spawn_file_actions_t a; (void)posix_spawn_file_actions_addchdir_np(&a, \"/\")")
tarvel_find_call(arc4random_buf "#include <stdlib.h>" "arc4random_buf(b, sizeof b)")
# Some systems declare it in <unistd.h>, others in <sys/random.h>; the source includes both.
tarvel_find_call(getentropy
  "#include <unistd.h>\n#if __has_include(<sys/random.h>)\n#include <sys/random.h>\n#endif"
  "(void)getentropy(b, sizeof b)")

# Whether the program reaps the orphans of its children's groups itself, for the process tests
# that look for what a run left behind.
if(TARVEL_HAS_CHILD_SUBREAPER)
  set(tarvel_reaps_orphans ON)
else()
  set(tarvel_reaps_orphans OFF)
endif()

# Whether a child dies with the program however it ends (children/child_routine.h).
if(TARVEL_HAS_CHILD_ROUTINE)
  set(tarvel_children_die_with_it ON)
else()
  set(tarvel_children_die_with_it OFF)
endif()

if(tarvel_stand_ins)
  list(JOIN tarvel_stand_ins ", " tarvel_stand_ins_text)
  message(STATUS "tarvel: portable stand-ins for ${tarvel_stand_ins_text}")
endif()
