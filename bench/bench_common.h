/* What the benchmark's C helpers share: how they fail, their clock, and timing SIGTERM to
   the reaped exit of a child, with the table's median, p99 and max. */
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

static int die(const char* what) {
  perror(what);
  exit(2);
}

static long long now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int compare(const void* a, const void* b) {
  long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

static int p99_index(int count) { return (count * 99 + 99) / 100 - 1; }

/* Sends SIGTERM to the child and reaps it: the nanoseconds in between; its status in
 *status. */
static long long sigterm_and_reap(pid_t child, int* status) {
  long long sent = now_ns();
  kill(child, SIGTERM);
  while (waitpid(child, status, 0) < 0)
    if (errno != EINTR) die("waitpid");
  return now_ns() - sent;
}

/* The ending a run cut short by SIGTERM may have: the report's exit 3, or the default action
   of a program without handlers. */
static int ended_by_sigterm(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) == 3) ||
         (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

/* Sorts the latencies and prints them in microseconds: the least (when asked), the median,
   p99 and the greatest, then how many runs ended as expected. */
static void print_latencies(long long* latency, int runs, int with_least, int expected) {
  qsort(latency, (size_t)runs, sizeof *latency, compare);
  if (with_least) printf("%.0f ", latency[0] / 1e3);
  printf("%.0f %.0f %.0f %d\n", latency[(runs - 1) / 2] / 1e3, latency[p99_index(runs)] / 1e3,
         latency[runs - 1] / 1e3, expected);
}
