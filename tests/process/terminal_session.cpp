// Runs a program as the leader of a session on a terminal, for the tests of job control that
// need an interactive shell there.
//
//   tarvel_terminal_session TERMINAL PROGRAM [ARGUMENTS]...
//
// It starts a new session, makes TERMINAL its controlling terminal and its standard input,
// output and error, and executes PROGRAM in its place: an interactive shell run so is what a
// user gets in a terminal window. 125 when it could not set the session up.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  if (::setsid() < 0) return 125;
  const int terminal = ::open(argv[1], O_RDWR);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return 125;
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (::dup2(terminal, descriptor) < 0) return 125;
  }
  if (terminal > 2) ::close(terminal);
  ::execv(argv[2], argv + 2);
  return 125;
}
