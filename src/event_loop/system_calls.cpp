/*
 * Fills the one process-wide table of function pointers through which the program makes these
 * system calls, with the entries chosen by the poller the build names.
 */
#include "event_loop/system_calls.h"

#include <fcntl.h>

#ifdef TARVEL_REACTOR_EPOLL
#include <sys/epoll.h>
#include <sys/eventfd.h>
#endif

#include "platform/portable_calls.h"

namespace tarvel {
namespace {

int create_pipe(int descriptors[2], int flags) { return platform::make_pipe(descriptors, flags); }
int change_action(int number, const struct sigaction* action, struct sigaction* previous) {
  return ::sigaction(number, action, previous);
}
// open(2) is variadic, so wrappers with fixed parameters are needed to give the two entries their
// exact pointer types.
int open_file(const char* path, int flags) { return ::open(path, flags); }
int open_path(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

#ifdef TARVEL_REACTOR_EPOLL
constinit SystemCalls g_system_calls{::epoll_create1, ::eventfd, create_pipe,
                                     change_action,   open_file, open_path};
#else
constinit SystemCalls g_system_calls{create_pipe, create_pipe, change_action, open_file, open_path};
#endif

}  // namespace

SystemCalls& system_calls() noexcept { return g_system_calls; }

}  // namespace tarvel
