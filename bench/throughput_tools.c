/* Helpers for bench/throughput.sh: the copy loops tarvel's copy is measured against, a
 * source and a sink that cost the measured copy as little as possible, and the two
 * measurements that need a parent watching a child.
 *
 *   throughput_tools rw              read/write loop, stdin to stdout, BUFFER_SIZE buffer
 *   throughput_tools splice          splice(2) stdin to stdout (one of them a pipe)
 *   throughput_tools drain           stdin to the null device, by splice where it can
 *   throughput_tools time OUTPUT -- COMMAND...
 *       runs COMMAND with this process's descriptors and appends "WALL_NS CPU_NS" to the
 *       file OUTPUT: its time from start to reaped exit and the processor time it used.
 *   throughput_tools sigterm RUNS INPUT -- COMMAND...
 *       RUNS times: runs COMMAND with stdin INPUT and stdout a pipe to a drain, waits until
 *       it has read 8 MiB (its reads took them, or the offset of its standard input passed
 *       them: bytes spliced out of a file are not counted as read), so that it is copying
 *       at full speed, sends SIGTERM and times until the
 *       child is reaped. Prints "MEDIAN_US P99_US MAX_US EXPECTED_ENDINGS": endings that
 *       were exit 3 (tarvel's report) or death by SIGTERM (a program without handlers).
 *   throughput_tools sigterm-random RUNS INPUT -- COMMAND...
 *       RUNS times: runs COMMAND with stdin INPUT (a regular file) and stdout a pipe to a
 *       drain, waits until it has got through a point of its input drawn at random between
 *       1 MiB and 16 MiB before its end, sends SIGTERM and times until the first byte of
 *       the report on its standard error, and until the child is reaped. Prints the median,
 *       p99 and max of each (µs), then "REPORTED SUCCESSES": the runs that exited 3 with
 *       "terminated by SIGTERM" on standard error, and the runs that exited 0.
 *   throughput_tools pty OUTPUT SIDE INPUT -- COMMAND...
 *       runs COMMAND with stdin INPUT (a regular file) and stdout one side of a new
 *       pseudo-terminal, SIDE "master" or "terminal", whose terminal side is in raw mode (no
 *       echo, no line editing, no output processing, so that the bytes arrive as they are);
 *       a child reads the other side until it has the input's every byte. Appends "WALL_NS
 *       CPU_NS" to OUTPUT: the time from the start until both have ended, and the processor
 *       time of COMMAND.
 *   throughput_tools peak INPUT -- COMMAND...
 *       runs COMMAND once under ptrace with stdin INPUT and stdout a pipe to a drain, and
 *       prints its resident high-water mark (VmHWM, KiB) read at its exit stop, before
 *       anything is released; the parent's pages from before the exec are not in it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "bench_common.h"

#define BUFFER_SIZE (128 * 1024)

static int read_write_loop(void) {
  static char buffer[BUFFER_SIZE];
  for (;;) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return die("read");
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(1, buffer + done, (size_t)(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return die("write");
      }
      done += put;
    }
  }
}

static int splice_loop(int in, int out) {
  for (;;) {
    ssize_t moved = splice(in, NULL, out, NULL, 1 << 20, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (moved == 0) return 0;
    if (moved < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
  }
}

static int drain(void) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) die("/dev/null");
  if (splice_loop(0, null) == 0) return 0;
  static char buffer[1 << 20];
  for (;;) {
    ssize_t got = read(0, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0 && errno != EINTR) return die("read");
  }
}

static long long proc_number(pid_t pid, const char* file, const char* field) {
  char path[64], text[4096];
  snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
  int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  ssize_t got = read(descriptor, text, sizeof text - 1);
  close(descriptor);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* at = strstr(text, field);
  return at == NULL ? -1 : atoll(at + strlen(field));
}

/* How far the child has got with its input: what its reads took, or where its standard
   input's offset stands, which is how far splice(2) has moved a file. */
static long long progress(pid_t pid) {
  long long taken = proc_number(pid, "io", "rchar: ");
  long long offset = proc_number(pid, "fdinfo/0", "pos:");
  return taken > offset ? taken : offset;
}

/* A drain on the read end of a new pipe; returns the write end, the drain's pid in *sink. */
static int pipe_to_drain(pid_t* sink) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) die("pipe2");
  *sink = fork();
  if (*sink < 0) die("fork");
  if (*sink == 0) {
    dup2(ends[0], 0);
    close(ends[1]);
    _exit(drain());
  }
  close(ends[0]);
  return ends[1];
}

/* The command with the file `input` on its standard input and `output` on its standard output;
 * its standard error is `error`, or the null device where that is -1. */
static pid_t start(char** command, const char* input, int output, int error, int traced) {
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    int in = open(input, O_RDONLY);
    if (in < 0) _exit(126);
    if (error == -1) error = open("/dev/null", O_WRONLY);
    if (error < 0) _exit(126);
    dup2(in, 0);
    dup2(output, 1);
    dup2(error, 2);
    if (traced) ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    execv(command[0], command);
    _exit(127);
  }
  return child;
}

static void append_times(const char* output, long long wall, const struct rusage* usage) {
  long long cpu = (usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1000000000LL +
                  (usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) * 1000LL;
  FILE* file = fopen(output, "a");
  if (file == NULL) die(output);
  fprintf(file, "%lld %lld\n", wall, cpu);
  fclose(file);
}

static int timed(const char* output, char** command) {
  long long started = now_ns();
  pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    execv(command[0], command);
    _exit(127);
  }
  int status;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) die("wait4");
  append_times(output, now_ns() - started, &usage);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Reads the descriptor until it has given `expected` bytes; a pseudo-terminal's side whose
   other side closed answers EIO, which ends the count as well. */
static int read_exactly(int descriptor, long long expected) {
  static char buffer[1 << 16];
  long long got = 0;
  while (got < expected) {
    ssize_t count = read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    got += count;
  }
  if (got == expected) return 0;
  fprintf(stderr, "throughput_tools: the reader got %lld of %lld bytes\n", got, expected);
  return 1;
}

static int through_pty(const char* output, const char* side, const char* input, char** command) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) die("posix_openpt");
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) die("the terminal side");
  struct termios mode;
  if (tcgetattr(terminal, &mode) != 0) die("tcgetattr");
  cfmakeraw(&mode);
  if (tcsetattr(terminal, TCSANOW, &mode) != 0) die("tcsetattr");
  struct stat status;
  if (stat(input, &status) != 0) die(input);
  int to_master = strcmp(side, "master") == 0;
  int written = to_master ? master : terminal;
  int read_side = to_master ? terminal : master;
  long long started = now_ns();
  pid_t reader = fork();
  if (reader < 0) die("fork");
  if (reader == 0) _exit(read_exactly(read_side, (long long)status.st_size));
  pid_t child = start(command, input, written, 2, 0);
  int status_code, reader_code;
  struct rusage usage;
  while (wait4(child, &status_code, 0, &usage) < 0)
    if (errno != EINTR) die("wait4");
  while (waitpid(reader, &reader_code, 0) < 0)
    if (errno != EINTR) die("waitpid");
  append_times(output, now_ns() - started, &usage);
  close(master);
  close(terminal);
  if (!WIFEXITED(reader_code) || WEXITSTATUS(reader_code) != 0) return 2;
  return WIFEXITED(status_code) ? WEXITSTATUS(status_code) : 128 + WTERMSIG(status_code);
}

static int sigterm_latency(int runs, const char* input, char** command) {
  long long* latency = calloc((size_t)runs, sizeof *latency);
  int expected = 0;
  for (int run = 0; run < runs; ++run) {
    pid_t sink;
    int output = pipe_to_drain(&sink);
    pid_t child = start(command, input, output, -1, 0);
    close(output);
    while (progress(child) < (8 << 20)) sched_yield();
    int status;
    latency[run] = sigterm_and_reap(child, &status);
    if (ended_by_sigterm(status)) ++expected;
    while (waitpid(sink, &status, 0) < 0)
      if (errno != EINTR) die("waitpid");
  }
  print_latencies(latency, runs, 0, expected);
  return 0;
}

static int sigterm_random(int runs, const char* input, char** command) {
  struct stat input_status;
  if (stat(input, &input_status) != 0) die(input);
  const long long size = input_status.st_size;
  if (size < (32 << 20)) {
    fprintf(stderr, "sigterm-random: the input needs 32 MiB at least\n");
    return 2;
  }
  long long* latency = calloc((size_t)runs, sizeof *latency);
  long long* reporting = calloc((size_t)runs, sizeof *reporting);
  int reported = 0, successes = 0, retries = 0;
  srandom((unsigned)now_ns());
  for (int run = 0; run < runs; ++run) {
    const long long span = size - (17LL << 20);
    const long long point = (1LL << 20) + (long long)(((double)random() / RAND_MAX) * span);
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) die("pipe2");
    pid_t sink;
    int output = pipe_to_drain(&sink);
    pid_t child = start(command, input, output, errors[1], 0);
    close(output);
    close(errors[1]);
    int status = 0;
    int ended_first = 0;
    while (progress(child) < point) {
      if (waitpid(child, &status, WNOHANG) == child) {
        ended_first = 1;
        break;
      }
      sched_yield();
    }
    if (ended_first) {
      /* It got through its input before the point was seen: no signal to time; run again. */
      close(errors[0]);
      while (waitpid(sink, &status, 0) < 0)
        if (errno != EINTR) die("waitpid");
      if (++retries > runs) die("the command keeps ending before the signal");
      --run;
      continue;
    }
    const long long sent = now_ns();
    kill(child, SIGTERM);
    /* The report's first byte: the loop saw the signal; the exit after it also waits for the
       kernel to release the process's memory. */
    char text[4096];
    ssize_t got = 0, more;
    while ((more = read(errors[0], text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    reporting[run] = now_ns() - sent;
    if (more > 0) got = more;
    while (got < (ssize_t)sizeof text - 1 &&
           (more = read(errors[0], text + got, sizeof text - 1 - (size_t)got)) > 0)
      got += more;
    text[got] = '\0';
    while (waitpid(child, &status, 0) < 0)
      if (errno != EINTR) die("waitpid");
    latency[run] = now_ns() - sent;
    close(errors[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3 && strstr(text, "terminated by SIGTERM"))
      ++reported;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++successes;
    while (waitpid(sink, &status, 0) < 0)
      if (errno != EINTR) die("waitpid");
  }
  qsort(reporting, (size_t)runs, sizeof *reporting, compare);
  qsort(latency, (size_t)runs, sizeof *latency, compare);
  printf("%.0f %.0f %.0f %.0f %.0f %.0f %d %d\n", reporting[(runs - 1) / 2] / 1e3,
         reporting[p99_index(runs)] / 1e3, reporting[runs - 1] / 1e3, latency[(runs - 1) / 2] / 1e3,
         latency[p99_index(runs)] / 1e3, latency[runs - 1] / 1e3, reported, successes);
  return 0;
}

/* Whether the child is asleep in a wait for readiness with no timeout (poll or epoll_wait with
   -1), with a handler for SIGTERM: blocked where only a signal or a reader can end it. */
static int waiting_for_ever(pid_t pid) {
  char path[64], text[4096];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  ssize_t got = read(descriptor, text, sizeof text - 1);
  close(descriptor);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* caught = strstr(text, "SigCgt:\t");
  if (caught == NULL || ((strtoull(caught + 8, NULL, 16) >> (SIGTERM - 1)) & 1) == 0) return 0;
  snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
  descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  got = read(descriptor, text, sizeof text - 1);
  close(descriptor);
  if (got <= 0) return 0;
  text[got] = '\0';
  char* at = text;
  long number = strtol(at, &at, 10);
  unsigned long long arguments[6] = {0};
  for (int i = 0; i < 6; ++i) arguments[i] = strtoull(at, &at, 16);
  int timeout_argument = -1;
#ifdef SYS_poll
  if (number == SYS_poll) timeout_argument = 2;
#endif
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) timeout_argument = 3;
#endif
#ifdef SYS_epoll_pwait
  if (number == SYS_epoll_pwait) timeout_argument = 3;
#endif
  return timeout_argument >= 0 && (arguments[timeout_argument] & 0xffffffffu) == 0xffffffffu;
}

/* SIGTERM to the reaped exit while the child's standard output is a full pipe nobody reads
   and the child waits for room in it. */
static int sigterm_full(int runs, const char* input, char** command) {
  long long* latency = calloc((size_t)runs, sizeof *latency);
  int expected = 0;
  for (int run = 0; run < runs; ++run) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe2");
    static char filler[65536];
    while (write(ends[1], filler, sizeof filler) > 0) {
    }
    while (write(ends[1], filler, 1) > 0) {
    }
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
    pid_t child = start(command, input, ends[1], -1, 0);
    close(ends[1]);
    long long give_up = now_ns() + 10000000000LL;
    while (!waiting_for_ever(child) && now_ns() < give_up) sched_yield();
    int status;
    latency[run] = sigterm_and_reap(child, &status);
    /* With handlers installed before the wait, the default action never ends it. */
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) ++expected;
    close(ends[0]);
  }
  print_latencies(latency, runs, 0, expected);
  return 0;
}

static int peak(const char* input, char** command) {
  pid_t sink;
  int output = pipe_to_drain(&sink);
  pid_t child = start(command, input, output, -1, 1);
  close(output);
  int status;
  long long high_water = -1;
  if (waitpid(child, &status, 0) < 0 || !WIFSTOPPED(status)) die("the exec stop");
  ptrace(PTRACE_SETOPTIONS, child, NULL, (void*)(long)PTRACE_O_TRACEEXIT);
  ptrace(PTRACE_CONT, child, NULL, NULL);
  for (;;) {
    if (waitpid(child, &status, 0) < 0) die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      high_water = proc_number(child, "status", "VmHWM:");
      ptrace(PTRACE_CONT, child, NULL, NULL);
    } else {
      ptrace(PTRACE_CONT, child, NULL, (void*)(long)WSTOPSIG(status));
    }
  }
  waitpid(sink, &status, 0);
  printf("%lld\n", high_water);
  return high_water < 0 ? 2 : 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "rw") == 0) return read_write_loop();
  if (argc >= 2 && strcmp(argv[1], "splice") == 0)
    return splice_loop(0, 1) == 0 ? 0 : die("splice");
  if (argc >= 2 && strcmp(argv[1], "drain") == 0) return drain();
  if (argc >= 5 && strcmp(argv[1], "time") == 0 && strcmp(argv[3], "--") == 0)
    return timed(argv[2], argv + 4);
  if (argc >= 6 && strcmp(argv[1], "sigterm") == 0 && strcmp(argv[4], "--") == 0)
    return sigterm_latency(atoi(argv[2]), argv[3], argv + 5);
  if (argc >= 6 && strcmp(argv[1], "sigterm-random") == 0 && strcmp(argv[4], "--") == 0)
    return sigterm_random(atoi(argv[2]), argv[3], argv + 5);
  if (argc >= 6 && strcmp(argv[1], "sigterm-full") == 0 && strcmp(argv[4], "--") == 0)
    return sigterm_full(atoi(argv[2]), argv[3], argv + 5);
  if (argc >= 7 && strcmp(argv[1], "pty") == 0 && strcmp(argv[5], "--") == 0)
    return through_pty(argv[2], argv[3], argv[4], argv + 6);
  if (argc >= 5 && strcmp(argv[1], "peak") == 0 && strcmp(argv[3], "--") == 0)
    return peak(argv[2], argv + 4);
  fprintf(stderr,
          "usage: throughput_tools rw|splice|drain|time OUTPUT -- COMMAND...|"
          "sigterm RUNS INPUT -- COMMAND...|sigterm-random RUNS INPUT -- COMMAND...|"
          "sigterm-full RUNS INPUT -- COMMAND...|"
          "pty OUTPUT SIDE INPUT -- COMMAND...|"
          "peak INPUT -- COMMAND...\n");
  return 2;
}
