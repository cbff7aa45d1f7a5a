/* Helpers for bench/children.sh: the C program `run true` is measured against, and the two
 * measurements that need a parent watching its children.
 *
 *   children_tools spawn PROGRAM [ARGS]...
 *       runs PROGRAM (searched in PATH) with posix_spawnp and waitpid, and exits with its
 *       code: the least a program that runs another can do.
 *   children_tools noop
 *       exits at once, for this program's own start-up cost.
 *   children_tools wall ROUNDS -- A... -- B...
 *       runs A and B in turn, ROUNDS times each, with standard input and output the null
 *       device, and prints "MEDIAN_A_US P99_A_US MEDIAN_B_US P99_B_US": the time from the
 *       start of each to its reaped exit.
 *   children_tools sigterm RUNS -- COMMAND...
 *       RUNS times: runs COMMAND with its standard streams the null device, waits until it,
 *       or a child of it, runs `sleep` and both are asleep (the command waits for the sleep,
 *       which waits for time), sends SIGTERM to COMMAND and times until it is reaped. Prints
 *       "MIN_US MEDIAN_US P99_US MAX_US EXPECTED_ENDINGS": endings that were exit 3
 *       (tarvel's report) or death by SIGTERM (a program without handlers).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "bench_common.h"

extern char** environ;

static int spawn_and_wait(char** command) {
  pid_t child;
  int error = posix_spawnp(&child, command[0], NULL, NULL, command, environ);
  if (error != 0) {
    errno = error;
    die(command[0]);
  }
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) die("waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* A child with the null device on its three standard streams, running `command`. */
static pid_t start_quietly(char** command) {
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(126);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvp(command[0], command);
    _exit(127);
  }
  return child;
}

static long long run_once(char** command) {
  long long started = now_ns();
  pid_t child = start_quietly(command);
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) die("waitpid");
  return now_ns() - started;
}

static int wall(int rounds, char** first, char** second) {
  long long* a = calloc((size_t)rounds, sizeof *a);
  long long* b = calloc((size_t)rounds, sizeof *b);
  for (int round = 0; round < rounds; ++round) {
    a[round] = run_once(first);
    b[round] = run_once(second);
  }
  qsort(a, (size_t)rounds, sizeof *a, compare);
  qsort(b, (size_t)rounds, sizeof *b, compare);
  int median = (rounds - 1) / 2, p99 = p99_index(rounds);
  printf("%.0f %.0f %.0f %.0f\n", a[median] / 1e3, a[p99] / 1e3, b[median] / 1e3, b[p99] / 1e3);
  return 0;
}

/* The first line of a /proc file of the process, or an empty text. */
static void proc_text(pid_t pid, const char* file, char* text, size_t size) {
  char path[96];
  snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
  text[0] = '\0';
  int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return;
  ssize_t got = read(descriptor, text, size - 1);
  close(descriptor);
  text[got > 0 ? got : 0] = '\0';
}

static int asleep(pid_t pid) {
  char stat[512];
  proc_text(pid, "stat", stat, sizeof stat);
  const char* end = strrchr(stat, ')');
  return end != NULL && end[1] == ' ' && end[2] == 'S';
}

static int runs_sleep(pid_t pid) {
  char name[64];
  proc_text(pid, "comm", name, sizeof name);
  return strcmp(name, "sleep\n") == 0 && asleep(pid);
}

/* Whether the command waits for a sleep that waits for time: it is the sleep itself, or its
   first child is. */
static int settled(pid_t command) {
  if (runs_sleep(command)) return 1;
  char path[96], children[256];
  snprintf(path, sizeof path, "task/%d/children", (int)command);
  proc_text(command, path, children, sizeof children);
  pid_t child = (pid_t)atoi(children);
  return child > 0 && runs_sleep(child) && asleep(command);
}

static int sigterm_latency(int runs, char** command) {
  long long* latency = calloc((size_t)runs, sizeof *latency);
  int expected = 0;
  for (int run = 0; run < runs; ++run) {
    pid_t child = start_quietly(command);
    while (!settled(child)) sched_yield();
    int status;
    latency[run] = sigterm_and_reap(child, &status);
    if (ended_by_sigterm(status)) ++expected;
  }
  print_latencies(latency, runs, 1, expected);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "spawn") == 0) return spawn_and_wait(argv + 2);
  if (argc == 2 && strcmp(argv[1], "noop") == 0) return 0;
  if (argc >= 7 && strcmp(argv[1], "wall") == 0 && strcmp(argv[3], "--") == 0) {
    char **first = argv + 4, **second = NULL;
    for (char** at = first; *at != NULL; ++at) {
      if (strcmp(*at, "--") == 0) {
        *at = NULL;
        second = at + 1;
        break;
      }
    }
    if (second != NULL && *second != NULL) return wall(atoi(argv[2]), first, second);
  }
  if (argc >= 5 && strcmp(argv[1], "sigterm") == 0 && strcmp(argv[3], "--") == 0)
    return sigterm_latency(atoi(argv[2]), argv + 4);
  fprintf(stderr,
          "usage: children_tools spawn PROGRAM [ARGS]... | noop | wall ROUNDS -- A... -- B... |"
          " sigterm RUNS -- COMMAND...\n");
  return 2;
}
