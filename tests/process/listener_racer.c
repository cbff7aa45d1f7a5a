/* Races a Unix listener (`serve SOCKET` of the example commands, which answers each line with
   the same line) for its socket path,
   RUNS times in each of two ways, and counts the runs in which the listener got it wrong:

   end    the listener is sent SIGTERM and, at once or up to half a millisecond later, a
          regular file is renamed over its socket's path, while the listener is removing its
          socket file. The file must be there afterwards, whole, and nothing the listener
          made beside the path may be left.
   start  two listeners start together on one path where a stale socket file lies (its
          listener is gone). Exactly one must listen, the other fail with "Address already
          in use"; the path must answer, and be served by the winner (the peer's process
          is the winner's), and once the winner is ended nothing may be left in the
          directory.

   Usage: listener_racer PROGRAM RUNS DIRECTORY [end|start]
   Prints one line per way, "end: F of RUNS runs failed", and exits 1 if any run failed,
   2 if the racer itself could not run. An end run whose SIGTERM met its default action (the
   frame's handlers not yet installed) is counted apart and not as a failure, as long as the
   file survived: that is the start-up's moment, not the listener's. */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): SO_PEERCRED and struct ucred
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char* g_program;
static const char* g_directory;
/* The write end of the gate the listeners wait at, which each closes in itself, so that the
   racer's close is the one that opens it. */
static int g_gate_write = -1;
/* End runs in which SIGTERM found no handler yet. */
static int g_default_deaths = 0;

static void die(const char* what) {
  perror(what);
  exit(2);
}

/* The path into a socket address, which it must fit with its NUL. */
static void set_path(struct sockaddr_un* address, const char* path) {
  const size_t length = strlen(path);
  if (length >= sizeof address->sun_path) {
    fprintf(stderr, "listener_racer: the path is too long for a socket address: %s\n", path);
    exit(2);
  }
  memcpy(address->sun_path, path, length + 1);
}

static long long now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void pause_ns(long long ns) {
  const long long until = now_ns() + ns;
  while (now_ns() < until) {
  }
}

static void path_in(char* buffer, size_t size, const char* name) {
  if ((size_t)snprintf(buffer, size, "%s/%s", g_directory, name) >= size) {
    fprintf(stderr, "listener_racer: the directory's name is too long\n");
    exit(2);
  }
}

/* Starts `serve PATH`, its output to /dev/null and its error to ERR_PATH; it waits to exec
   until the racer writes to (or closes) GATE's write end, when GATE is not -1. */
static pid_t start_listener(const char* path, const char* err_path, int gate) {
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    if (gate >= 0) {
      char byte;
      close(g_gate_write);
      while (read(gate, &byte, 1) < 0 && errno == EINTR) {
      }
    }
    execl(g_program, g_program, "serve", path, (char*)NULL);
    _exit(127);
  }
  return child;
}

/* Connects to PATH, sends a line and ends its side: 1 when the same line comes back and the
   connection ends after it, 0 when something else comes back, -1 when nobody answers. The
   process that listens there goes into *PEER, when it is not NULL. */
static int ask(const char* path, pid_t* peer) {
  static const char line[] = "ping\n";
  char buffer[16];
  const size_t size = sizeof buffer;
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  set_path(&address, path);
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) die("socket");
  int got = -1;
  if (connect(socket_fd, (const struct sockaddr*)&address, sizeof address) == 0 &&
      write(socket_fd, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) &&
      shutdown(socket_fd, SHUT_WR) == 0) {
    size_t have = 0;
    ssize_t count;
    while (have < size && (count = read(socket_fd, buffer + have, size - have)) > 0) {
      have += (size_t)count;
    }
    /* A listener that ended between the connect and its answer answers nothing. */
    got = have == 0 ? -1 : (have == sizeof line - 1 && memcmp(buffer, line, have) == 0);
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (peer != NULL) {
      *peer = getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
                  ? credentials.pid
                  : -1;
    }
  }
  close(socket_fd);
  return got;
}

/* Until the listener has answered a line with the same line. */
static int wait_for_answer(const char* path, int patience_ms) {
  for (int waited = 0; waited < patience_ms * 10; ++waited) {
    if (ask(path, NULL) == 1) return 1;
    usleep(100);
  }
  return 0;
}

static int reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return status;
}

/* Whether anything but the names in KEEP (a NULL-ended list) is in the directory, which a
   listener would have left beside the path. Removes what it finds. */
static int leftovers(const char* const* keep) {
  DIR* directory = opendir(g_directory);
  if (directory == NULL) die("opendir");
  int found = 0;
  struct dirent* entry;
  while ((entry = readdir(directory)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    int kept = 0;
    for (const char* const* name = keep; *name != NULL; ++name)
      kept |= !strcmp(*name, entry->d_name);
    if (kept) continue;
    fprintf(stderr, "listener_racer: left behind: %s\n", entry->d_name);
    char path[4096];
    path_in(path, sizeof path, entry->d_name);
    unlink(path);
    found = 1;
  }
  closedir(directory);
  return found;
}

static int ended_by_sigterm_report(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

static int race_end(int run) {
  char path[4096], file[4096], err[4096];
  path_in(path, sizeof path, "service");
  path_in(file, sizeof file, "replacement");
  path_in(err, sizeof err, "err");
  const int handle = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (handle < 0 || write(handle, "kept\n", 5) != 5 || close(handle) != 0) die("replacement");
  const pid_t listener = start_listener(path, err, -1);
  if (!wait_for_answer(path, 5000)) {
    fprintf(stderr, "listener_racer: end %d: the listener never answered\n", run);
    kill(listener, SIGKILL);
    reap(listener);
    return 1;
  }
  /* Every fourth run renames at once; the others spread over the half millisecond in which
     the listener ends. */
  const long long delay = run % 4 == 0 ? 0 : (long long)(rand() % 500000);
  kill(listener, SIGTERM);
  pause_ns(delay);
  if (rename(file, path) != 0) die("rename");
  const int status = reap(listener);
  int failed = 0;
  struct stat seen;
  char text[8] = {0};
  const int kept = open(path, O_RDONLY);
  if (lstat(path, &seen) != 0 || !S_ISREG(seen.st_mode) || kept < 0 ||
      read(kept, text, sizeof text - 1) != 5 || strcmp(text, "kept\n") != 0) {
    fprintf(stderr, "listener_racer: end %d: the renamed file is gone (delay %lld ns)\n", run,
            delay);
    failed = 1;
  }
  if (kept >= 0) close(kept);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) {
    /* The signal met its default action: the frame had not yet installed its handlers, which
       is the start-up's fault and not the listener's; the file is checked all the same. */
    ++g_default_deaths;
  } else if (!ended_by_sigterm_report(status)) {
    fprintf(stderr, "listener_racer: end %d: status %#x, not the report's exit 3\n", run, status);
    failed = 1;
  }
  unlink(path);
  unlink(err);
  const char* const keep[] = {NULL};
  return failed | leftovers(keep);
}

static int contains(const char* path, const char* text) {
  char buffer[512] = {0};
  const int handle = open(path, O_RDONLY);
  if (handle < 0) return 0;
  const ssize_t count = read(handle, buffer, sizeof buffer - 1);
  close(handle);
  return count > 0 && strstr(buffer, text) != NULL;
}

static int race_start(int run) {
  char path[4096], err[2][4096];
  path_in(path, sizeof path, "service");
  path_in(err[0], sizeof err[0], "err-A");
  path_in(err[1], sizeof err[1], "err-B");
  {
    /* A stale socket file: bound, never listened on, closed. */
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    set_path(&address, path);
    const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stale < 0 || bind(stale, (const struct sockaddr*)&address, sizeof address) != 0) {
      die("stale socket");
    }
    close(stale);
  }
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) die("pipe2");
  g_gate_write = gate[1];
  pid_t listeners[2];
  for (int i = 0; i < 2; ++i) listeners[i] = start_listener(path, err[i], gate[0]);
  close(gate[0]);
  close(gate[1]); /* both go */

  int failed = 0;
  int ended[2] = {0, 0};
  int status[2] = {0, 0};
  /* The loser fails at once; the winner answers. */
  int answered = -1;
  pid_t peer = -1;
  long long until = now_ns() + 5000000000LL;
  while (now_ns() < until && (answered < 0 || (!ended[0] && !ended[1]))) {
    for (int i = 0; i < 2; ++i) {
      if (!ended[i] && waitpid(listeners[i], &status[i], WNOHANG) == listeners[i]) ended[i] = 1;
    }
    if (answered < 0) {
      answered = ask(path, NULL);
      /* From then on the loser has a second to fail; both listening shows as it never does. */
      if (answered >= 0 && now_ns() + 1000000000LL < until) until = now_ns() + 1000000000LL;
    }
    if (ended[0] && ended[1]) break;
    usleep(200);
  }
  const int losers = ended[0] + ended[1];
  if (losers != 1) {
    fprintf(stderr, "listener_racer: start %d: %s\n", run,
            losers == 0 ? "both listen" : "neither listens");
    failed = 1;
  } else {
    const int loser = ended[0] ? 0 : 1;
    const int winner = 1 - loser;
    if (!ended_by_sigterm_report(status[loser]) || !contains(err[loser], "could not listen on") ||
        !contains(err[loser], strerror(EADDRINUSE))) {
      fprintf(stderr, "listener_racer: start %d: the loser ended with status %#x, not EADDRINUSE\n",
              run, status[loser]);
      failed = 1;
    }
    if (ask(path, &peer) != 1 || peer != listeners[winner]) {
      fprintf(stderr, "listener_racer: start %d: the path is not answered by the winner\n", run);
      failed = 1;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (ended[i]) continue;
    kill(listeners[i], SIGTERM);
    reap(listeners[i]);
  }
  struct stat seen;
  if (!failed && lstat(path, &seen) == 0) {
    fprintf(stderr, "listener_racer: start %d: the winner left its socket file\n", run);
    failed = 1;
  }
  unlink(path);
  unlink(err[0]);
  unlink(err[1]);
  const char* const keep[] = {NULL};
  return failed | leftovers(keep);
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: listener_racer PROGRAM RUNS DIRECTORY [end|start]\n");
    return 2;
  }
  g_program = argv[1];
  const int runs = atoi(argv[2]);
  g_directory = argv[3];
  const char* only = argc == 5 ? argv[4] : NULL;
  signal(SIGPIPE, SIG_IGN);
  srand((unsigned)getpid());
  int any = 0;
  if (only == NULL || strcmp(only, "end") == 0) {
    int failures = 0;
    for (int run = 0; run < runs; ++run) failures += race_end(run);
    printf(
        "end: %d of %d runs failed; %d ended by SIGTERM's default action, before the frame's "
        "handlers were in place\n",
        failures, runs, g_default_deaths);
    any |= failures != 0;
  }
  if (only == NULL || strcmp(only, "start") == 0) {
    int failures = 0;
    for (int run = 0; run < runs; ++run) failures += race_start(run);
    printf("start: %d of %d runs failed\n", failures, runs);
    any |= failures != 0;
  }
  return any;
}
