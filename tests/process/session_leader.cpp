// Runs a program as a background job of a session of its own, for the tests of job control.
//
//   tarvel_session_leader TERMINAL (in|out) PROGRAM [ARGUMENTS]...
//
// It starts a new session, makes TERMINAL its controlling terminal, and starts PROGRAM in a
// process group of its own, which is then a background job of that session, with the
// terminal as its standard input ("in") or standard output ("out") and the rest of its
// standard streams inherited. Its own standard input is the test's control: a byte 'f' brings
// the job to the foreground and continues it, as a shell's `fg` does; end of file leaves it.
// It then waits for the job and exits with its exit code, or 128 plus the signal that ended
// it; 125 when it could not set the session up.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const bool terminal_is_input = std::strcmp(argv[2], "in") == 0;
  if (::setsid() < 0) return 125;
  const int terminal = ::open(argv[1], O_RDWR);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return 125;
  // The job is made background by being in a group other than the terminal's foreground one,
  // which is the leader's.
  const pid_t job = ::fork();
  if (job < 0) return 125;
  if (job == 0) {
    (void)::setpgid(0, 0);
    (void)::dup2(terminal, terminal_is_input ? 0 : 1);
    ::close(terminal);
    ::execv(argv[3], argv + 3);
    ::_exit(125);
  }
  (void)::setpgid(job, job);
  char command = 0;
  ssize_t got;
  do {
    got = ::read(0, &command, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1 && command == 'f') {
    // The leader is in the foreground group, so it may hand the terminal over.
    (void)::tcsetpgrp(terminal, job);
    (void)::kill(-job, SIGCONT);
  }
  int status = 0;
  while (::waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) return 125;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
