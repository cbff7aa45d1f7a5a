// Sockets made non-blocking and close-on-exec by the call that makes them, and socket files
// moved into place without replacing what is there, in one portable form each.
//
// Where the system takes SOCK_NONBLOCK and SOCK_CLOEXEC in socket(2), and has accept4(2)
// (found at configure time by cmake/Platform.cmake), those are used; elsewhere the stand-in
// makes the socket with the plain call and sets both flags with fcntl right after. That gap
// is safe in this program: it has one thread, so nothing starts another program between the
// two calls, and nothing else holds the new description yet. Every stand-in is compiled on
// every system and exposed here, so that its tests run on Linux too.
#pragma once

namespace tarvel::platform {

// socket(2) for `domain` and `type` (SOCK_STREAM, without flags), its description
// non-blocking and its descriptor close-on-exec: the descriptor, or -1 with errno set and
// nothing left open.
[[nodiscard]] int make_socket(int domain, int type) noexcept;
[[nodiscard]] int make_socket_then_set_flags(int domain, int type) noexcept;

// accept(2) on a listening socket, the accepted socket's description non-blocking and its
// descriptor close-on-exec (a plain accept inherits neither on Linux): the descriptor, or -1
// with errno set (EAGAIN when no connection is waiting) and nothing left open.
[[nodiscard]] int accept_socket(int listener) noexcept;
[[nodiscard]] int accept_socket_then_set_flags(int listener) noexcept;

// rename(2) that fails with EEXIST rather than replace a file at `to`: renameat2 with
// RENAME_NOREPLACE where the system has it. -1 with errno ENOSYS where the system lacks it
// and EINVAL where the file system refuses it; the caller then falls back on one of the
// stand-ins below, whichever serves its purpose.
[[nodiscard]] int rename_without_replacing(const char* from, const char* to) noexcept;
// The stand-in that never replaces: a hard link at `to` (which fails with EEXIST if anything
// is there), then `from` unlinked. Where no hard link can be made (a directory, a file system
// without them, another user's file under protected links), a plain rename once nothing is
// seen at `to`: what appears there between the look and the rename is replaced, except a
// directory that is not empty.
[[nodiscard]] int rename_by_link(const char* from, const char* to) noexcept;
// Either: the call where it works, else the stand-in.
[[nodiscard]] int rename_into_place(const char* from, const char* to) noexcept;

}  // namespace tarvel::platform
