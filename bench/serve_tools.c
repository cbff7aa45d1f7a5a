/* Helpers for bench/serve.sh: the echo server `serve` is measured against, and the clients
   that measure both.

     serve_tools echo PATH
         listens on the Unix socket PATH and sends every client back what it sent, all
         clients in one poll(2) loop, non-blocking, until SIGTERM; removes PATH then.
     serve_tools clients PATH CLIENTS ROUNDS
         connects CLIENTS clients to PATH at once; each sends a line of 32 bytes, waits until
         it is back whole, and does so ROUNDS times, every client in one poll(2) loop. Prints
         "WALL_NS ROUND_TRIPS": the time from the first send to the last line back. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench_common.h"

/* Both modes size their static arrays by this: echo stops accepting once it holds this many peers,
   and clients refuses a larger count, so no index runs past an end. */
#define MOST_CLIENTS 1024
#define LINE "a line of thirty-two bytes, ok.\n"
/* sizeof also counts the terminating NUL, which is never sent: 33 - 1 = 32 bytes. */
#define LINE_SIZE (sizeof LINE - 1)

static volatile sig_atomic_t g_ended = 0;

static void on_sigterm(int signal_number) {
  (void)signal_number;
  g_ended = 1;
}

/* The test is >= because sun_path must also hold the NUL; a longer path ends the program with
   status 2 before strcpy could overrun the field. */
static struct sockaddr_un address_of(const char* path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof address.sun_path) {
    fprintf(stderr, "serve_tools: path too long\n");
    exit(2);
  }
  strcpy(address.sun_path, path);
  return address;
}

/* One client of the echo loop. While pending_size is above 0 the peer is polled for writing only
   and nothing more is read from it, so unsent bytes are not overwritten and a slow client holds at
   most one buffer. */
struct Peer {
  int fd;
  char pending[64 * 1024];
  size_t pending_size;
};

static int echo(const char* path) {
  struct sockaddr_un address = address_of(path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  /* PATH must not exist yet: bind fails on an existing file, and nothing here removes one first. */
  if (bind(listener, (const struct sockaddr*)&address, sizeof address) != 0) die("bind");
  if (listen(listener, SOMAXCONN) != 0) die("listen");
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_sigterm;
  /* The signal makes a waiting poll fail with EINTR, which leads back to the test of g_ended and
     from there to the unlink. */
  sigaction(SIGTERM, &action, NULL);
  /* A write to a client that has closed then fails with EPIPE and costs only that peer, not the
     whole server. */
  signal(SIGPIPE, SIG_IGN);
  /* Static because 1024 peers of 64 KiB each come to about 64 MiB, too much for a usual stack. */
  static struct Peer peers[MOST_CLIENTS];
  size_t count = 0;
  static struct pollfd waits[MOST_CLIENTS + 1];
  while (!g_ended) {
    /* Slot 0 is the listener, so peer i is found at waits[i + 1]. */
    waits[0] = (struct pollfd){listener, POLLIN, 0};
    for (size_t i = 0; i < count; ++i) {
      waits[i + 1] = (struct pollfd){peers[i].fd, peers[i].pending_size > 0 ? POLLOUT : POLLIN, 0};
    }
    if (poll(waits, count + 1, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    /* Runs downwards because a removal moves the last peer into the hole. With three peers and
       peer 0 gone, peer 2 lands in slot 0 after it was already served, and the slots still to
       visit match their revents. */
    for (size_t i = count; i-- > 0;) {
      struct Peer* peer = &peers[i];
      int gone = 0;
      if (waits[i + 1].revents & POLLOUT) {
        const ssize_t sent = write(peer->fd, peer->pending, peer->pending_size);
        if (sent > 0) {
          memmove(peer->pending, peer->pending + sent, peer->pending_size - (size_t)sent);
          peer->pending_size -= (size_t)sent;
        } else if (errno != EAGAIN && errno != EINTR) {
          gone = 1;
        }
      } else if (waits[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = read(peer->fd, peer->pending, sizeof peer->pending);
        if (got > 0) {
          /* Answers at once, which saves a poll when the socket has room. If 20 of 32 bytes go
             out, the other 12 move to the front and wait for POLLOUT. */
          const ssize_t sent = write(peer->fd, peer->pending, (size_t)got);
          const size_t done = sent > 0 ? (size_t)sent : 0;
          memmove(peer->pending, peer->pending + done, (size_t)got - done);
          peer->pending_size = (size_t)got - done;
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          gone = 1;
        }
      }
      if (gone) {
        close(peer->fd);
        peers[i] = peers[--count];
      }
    }
    /* Comes after the peers' loop, since a peer accepted now has no entry in this round's waits.
       The listener is non-blocking, so accept4 fails once the queue is empty. */
    if (waits[0].revents & POLLIN) {
      int accepted;
      while (count < MOST_CLIENTS &&
             (accepted = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        peers[count].fd = accepted;
        peers[count].pending_size = 0;
        ++count;
      }
    }
  }
  unlink(path);
  return 0;
}

struct Asker {
  int fd;
  size_t sent;
  size_t got;
  long rounds_left;
};

static int clients(const char* path, int count, long rounds) {
  if (count < 1 || count > MOST_CLIENTS || rounds < 1) {
    fprintf(stderr, "serve_tools: 1 to %d clients, at least one round\n", MOST_CLIENTS);
    return 2;
  }
  struct sockaddr_un address = address_of(path);
  static struct Asker askers[MOST_CLIENTS];
  static struct pollfd waits[MOST_CLIENTS];
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    /* Connects while still blocking, so a full backlog makes it wait instead of failing; the
       descriptor turns non-blocking only afterwards. */
    if (connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) die("connect");
    fcntl(fd, F_SETFL, O_NONBLOCK);
    askers[i] = (struct Asker){fd, 0, 0, rounds};
  }
  int running = count;
  const long long began = now_ns();
  char buffer[4096];
  while (running > 0) {
    for (int i = 0; i < count; ++i) {
      struct Asker* asker = &askers[i];
      short events = 0;
      if (asker->rounds_left > 0) events = asker->sent < LINE_SIZE ? POLLOUT : POLLIN;
      /* poll skips negative descriptors, so a finished client keeps its slot and the indexes of
         askers and waits stay equal. */
      waits[i] = (struct pollfd){events ? asker->fd : -1, events, 0};
    }
    if (poll(waits, (nfds_t)count, 10000) <= 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "serve_tools: no answer for ten seconds\n");
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      struct Asker* asker = &askers[i];
      if (waits[i].revents & POLLOUT) {
        const ssize_t sent = write(asker->fd, LINE + asker->sent, LINE_SIZE - asker->sent);
        if (sent > 0) asker->sent += (size_t)sent;
      } else if (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = read(asker->fd, buffer, sizeof buffer);
        if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
          fprintf(stderr, "serve_tools: a connection ended before its answer\n");
          return 1;
        }
        if (got > 0) {
          /* The line may come back in pieces, so each is compared from where the last one ended:
             after 20 bytes, the next 12 are checked against LINE + 20. */
          if (memcmp(buffer, LINE + asker->got, (size_t)got) != 0) {
            fprintf(stderr, "serve_tools: the answer is not the line\n");
            return 1;
          }
          asker->got += (size_t)got;
        }
        /* The next line is sent only once this one is back whole, so each client has at most one
           line under way. */
        if (asker->got == LINE_SIZE) {
          asker->sent = asker->got = 0;
          if (--asker->rounds_left == 0) --running;
        }
      }
    }
  }
  printf("%lld %lld\n", now_ns() - began, (long long)count * rounds);
  for (int i = 0; i < count; ++i) close(askers[i].fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "echo") == 0) return echo(argv[2]);
  if (argc == 5 && strcmp(argv[1], "clients") == 0) {
    return clients(argv[2], atoi(argv[3]), atol(argv[4]));
  }
  fprintf(stderr, "usage: serve_tools echo PATH | clients PATH CLIENTS ROUNDS\n");
  return 2;
}
