/* The C helpers of bench/ask.sh:
     serve PATH BYTES     listens on the Unix socket PATH and answers every connection, once
                          it has read the request to its end, with BYTES bytes, written with
                          blocking calls of 1 MiB; until it is killed.
     client PATH MESSAGE  the C client ask is measured against: connects, sends MESSAGE, shuts
                          its writing side, and copies the reply to standard output with
                          blocking reads and writes of ask's buffer size (64 KiB). */
#define _GNU_SOURCE
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "bench_common.h"

static struct sockaddr_un address_of(const char* path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof address.sun_path) {
    fprintf(stderr, "ask_tools: the path is too long for a socket\n");
    exit(2);
  }
  strcpy(address.sun_path, path);
  return address;
}

static int write_all(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t done = write(descriptor, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    bytes += done;
    size -= (size_t)done;
  }
  return 0;
}

static int serve(const char* path, long long bytes) {
  static char reply[1 << 20];
  memset(reply, 'r', sizeof reply);
  struct sockaddr_un address = address_of(path);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) die("socket");
  unlink(path);
  if (bind(listener, (const struct sockaddr*)&address, sizeof address) != 0) die("bind");
  if (listen(listener, 16) != 0) die("listen");
  signal(SIGPIPE, SIG_IGN);
  for (;;) {
    int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      die("accept4");
    }
    char request[4096];
    while (read(connection, request, sizeof request) > 0) {
    }
    for (long long left = bytes; left > 0;) {
      size_t piece = left < (long long)sizeof reply ? (size_t)left : sizeof reply;
      if (write_all(connection, reply, piece) != 0) break;
      left -= (long long)piece;
    }
    close(connection);
  }
  return 0;
}

static int client(const char* path, const char* message) {
  static char buffer[1 << 16];
  struct sockaddr_un address = address_of(path);
  int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) die("socket");
  if (connect(socket_fd, (const struct sockaddr*)&address, sizeof address) != 0) die("connect");
  if (write_all(socket_fd, message, strlen(message)) != 0) die("send");
  if (shutdown(socket_fd, SHUT_WR) != 0) die("shutdown");
  for (;;) {
    ssize_t got = read(socket_fd, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      die("read");
    }
    if (write_all(1, buffer, (size_t)got) != 0) die("write");
  }
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "serve") == 0) return serve(argv[2], atoll(argv[3]));
  if (argc == 4 && strcmp(argv[1], "client") == 0) return client(argv[2], argv[3]);
  fprintf(stderr, "usage: ask_tools serve PATH BYTES | client PATH MESSAGE\n");
  return 2;
}
