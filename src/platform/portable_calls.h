// Calls that not every POSIX system has, each in one portable form.
//
// Where the system has the call (found at configure time by cmake/Platform.cmake) it is
// used; elsewhere a stand-in made of POSIX calls does the same job. Every stand-in is
// compiled on every system and exposed here, so that its tests run on Linux too.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvel::platform {

// Adds O_CLOEXEC (as FD_CLOEXEC) and O_NONBLOCK, as `flags` asks, to a descriptor the
// program has just made, for the stand-ins of calls that take them at once: false with errno
// set when fcntl refuses.
[[nodiscard]] bool add_descriptor_flags(int descriptor, int flags) noexcept;

// pipe2: a pipe whose ends carry O_NONBLOCK and O_CLOEXEC as `flags` asks (no other flag).
// Returns 0, or -1 with errno set and no descriptor left open.
[[nodiscard]] int make_pipe(int ends[2], int flags) noexcept;
// The stand-in: pipe, then fcntl on each end. The flags come a moment after the pipe, which
// is safe in this program: it has one thread and never starts another program, so nothing
// can inherit an end in between.
[[nodiscard]] int make_pipe_then_set_flags(int ends[2], int flags) noexcept;

// memrchr: the last `byte` in bytes[0, size), or null when there is none.
[[nodiscard]] const char* find_last(const char* bytes, std::size_t size, char byte) noexcept;
[[nodiscard]] const char* find_last_by_loop(const char* bytes, std::size_t size,
                                            char byte) noexcept;

// memmem: the first place `pattern` (not empty) starts in bytes[0, size), or null.
[[nodiscard]] const char* find_bytes(const char* bytes, std::size_t size,
                                     std::string_view pattern) noexcept;
[[nodiscard]] const char* find_bytes_by_search(const char* bytes, std::size_t size,
                                               std::string_view pattern) noexcept;

// Memory for a buffer that grows without its bytes being copied: pages mapped for it, which
// mremap moves to a larger range as they are (their page table entries, not their bytes).
// A large one asks for huge pages where the system has them, whose release is quick. The
// stand-in is realloc, which may copy. Either way pages never written cost no memory.
// `memory` null and `size` 0 makes it; `new_size` 0 frees it; null with errno set when the
// memory cannot be had, `memory` then left as it was. Memory made by one form is resized
// and freed by the same form.
[[nodiscard]] char* resize_memory(char* memory, std::size_t size, std::size_t new_size) noexcept;
[[nodiscard]] char* resize_memory_by_realloc(char* memory, std::size_t size,
                                             std::size_t new_size) noexcept;

// getrandom without waiting: fills the buffer from the kernel's random pool. False when the
// pool cannot be read; the caller then seeds some other way.
[[nodiscard]] bool fill_from_entropy(void* buffer, std::size_t size) noexcept;
// The stand-in where getrandom is missing: arc4random_buf, which cannot fail, or else
// getentropy, or else false.
[[nodiscard]] bool fill_from_entropy_without_getrandom(void* buffer, std::size_t size) noexcept;
// Its two parts, each false where the system lacks its call. getentropy takes at most 256
// bytes at a time.
[[nodiscard]] bool fill_by_arc4random(void* buffer, std::size_t size) noexcept;
[[nodiscard]] bool fill_by_getentropy(void* buffer, std::size_t size) noexcept;

// splice(2) between two descriptors at their own offsets, non-blocking on a pipe's side for
// this one call (SPLICE_F_NONBLOCK), moving pages rather than copying them where it can
// (SPLICE_F_MOVE): the count moved, or -1 with errno. Only where `has_splice` is true; the
// stand-in is a read and a write through a buffer, which the caller makes itself.
[[nodiscard]] bool has_splice() noexcept;
[[nodiscard]] long splice_without_waiting(int in, int out, std::size_t most) noexcept;

// The poll(2) events that tell that a socket's peer will send no more: POLLRDHUP where the
// system has it (Linux, FreeBSD), which a peer's shutdown of its writing side raises too;
// elsewhere none beyond POLLHUP, which only a peer that closed or shut down both ways raises.
[[nodiscard]] short peer_done_events() noexcept;

// A terminal's name (ttyname_r), for reopening it where /proc cannot: on systems without
// /proc and in the portable build. A Linux build reopens descriptors through /proc/self/fd
// alone: there the C library's name lookup goes through /proc too, and it would bring about
// 14 KiB of string code into every start of the static program. There, and when the name
// cannot be had, this is false.
[[nodiscard]] bool reopens_terminals_by_name() noexcept;
[[nodiscard]] bool terminal_name(int descriptor, char* name, std::size_t size) noexcept;

// Sets a pipe's capacity where the system can resize pipes (F_SETPIPE_SZ); false elsewhere,
// or when the system refuses. For tests that need a pipe to fill at a known size.
[[nodiscard]] bool resize_pipe(int descriptor, int bytes) noexcept;

}  // namespace tarvel::platform
