/* Helper for bench/tasks.sh.
 *
 *   tasks_tools lines N
 *       writes N lines of "line\n" to standard output, one write(2) each, and after each
 *       waits (spinning on FIONREAD) until the reader has taken it, so that every line is
 *       one wake of the reader: the count of wakes is fixed whatever the machine's speed.
 */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3 || strcmp(argv[1], "lines") != 0) {
    fprintf(stderr, "usage: tasks_tools lines N\n");
    return 2;
  }
  long count = strtol(argv[2], NULL, 10);
  for (long line = 0; line < count; ++line) {
    if (write(1, "line\n", 5) != 5) return 1;
    int queued = 1;
    while (ioctl(1, FIONREAD, &queued) == 0 && queued > 0) sched_yield();
  }
  return 0;
}
