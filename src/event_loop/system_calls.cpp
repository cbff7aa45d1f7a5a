#include "event_loop/system_calls.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvel {
namespace {

int create_pipe(int descriptors[2], int flags) { return ::pipe2(descriptors, flags); }
int change_action(int number, const struct sigaction* action, struct sigaction* previous) {
  return ::sigaction(number, action, previous);
}
int open_file(const char* path, int flags) { return ::open(path, flags); }

constinit SystemCalls g_system_calls{::epoll_create1, ::eventfd, create_pipe, change_action,
                                     open_file};

}  // namespace

SystemCalls& system_calls() noexcept { return g_system_calls; }

}  // namespace tarvel
