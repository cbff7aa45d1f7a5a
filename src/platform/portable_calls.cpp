/*
 * Gives calls that differ between systems one shape each. The preprocessor picks the system's own
 * call where the build has found it; otherwise the function uses more widely available calls or
 * reports that it cannot do the job. Nothing is remembered between calls, so the caller keeps what
 * a later one needs, such as the size of the memory it wants resized.
 */
#include "platform/portable_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(TARVEL_HAVE_GETRANDOM) || (defined(TARVEL_HAVE_GETENTROPY) && __has_include(<sys/random.h>))
#include <sys/random.h>
#endif

namespace tarvel::platform {
// The current flags are read first and written back with one bit added, so that the others are
// kept. Close-on-exec belongs to the descriptor and O_NONBLOCK to the open description, hence two
// separate rounds. When the second fails, the first is not undone.
bool add_descriptor_flags(int descriptor, int flags) noexcept {
  if ((flags & O_CLOEXEC) != 0) {
    const int current = ::fcntl(descriptor, F_GETFD);
    if (current < 0 || ::fcntl(descriptor, F_SETFD, current | FD_CLOEXEC) != 0) return false;
  }
  if ((flags & O_NONBLOCK) != 0) {
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current | O_NONBLOCK) != 0) return false;
  }
  return true;
}

int make_pipe_then_set_flags(int ends[2], int flags) noexcept {
  // Refused before a pipe exists, because add_descriptor_flags would pass over an unknown bit in
  // silence.
  if ((flags & ~(O_NONBLOCK | O_CLOEXEC)) != 0) {
    errno = EINVAL;
    return -1;
  }
  // The caller's array is written only once both ends are ready, so a failure leaves it as it was.
  int made[2];
  if (::pipe(made) != 0) return -1;
  if (!add_descriptor_flags(made[0], flags) || !add_descriptor_flags(made[1], flags)) {
    // close may change errno, so the error from fcntl is carried across both calls.
    const int error = errno;
    ::close(made[0]);
    ::close(made[1]);
    errno = error;
    return -1;
  }
  ends[0] = made[0];
  ends[1] = made[1];
  return 0;
}

int make_pipe(int ends[2], int flags) noexcept {
#ifdef TARVEL_HAVE_PIPE2
  return ::pipe2(ends, flags);
#else
  return make_pipe_then_set_flags(ends, flags);
#endif
}

const char* find_last_by_loop(const char* bytes, std::size_t size, char byte) noexcept {
  // Counting one past the byte looked at lets the unsigned index stop at 0 without wrapping. In
  // the five bytes a, newline, b, newline, c it stops with at 4 and returns offset 3.
  for (std::size_t at = size; at > 0; --at) {
    if (bytes[at - 1] == byte) return bytes + at - 1;
  }
  return nullptr;
}

const char* find_last(const char* bytes, std::size_t size, char byte) noexcept {
#ifdef TARVEL_HAVE_MEMRCHR
  // An empty buffer may have a null address, which memrchr must not be given.
  return size == 0 ? nullptr : static_cast<const char*>(::memrchr(bytes, byte, size));
#else
  return find_last_by_loop(bytes, size, byte);
#endif
}

const char* find_bytes_by_search(const char* bytes, std::size_t size,
                                 std::string_view pattern) noexcept {
  const std::size_t at = std::string_view(bytes, size).find(pattern);
  return at == std::string_view::npos ? nullptr : bytes + at;
}

const char* find_bytes(const char* bytes, std::size_t size, std::string_view pattern) noexcept {
#ifdef TARVEL_HAVE_MEMMEM
  return static_cast<const char*>(::memmem(bytes, size, pattern.data(), pattern.size()));
#else
  return find_bytes_by_search(bytes, size, pattern);
#endif
}

char* resize_memory_by_realloc(char* memory, std::size_t /*size*/, std::size_t new_size) noexcept {
  // What realloc does with size 0 differs between C libraries, so freeing is done apart.
  if (new_size == 0) {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc): the pair of realloc
    return nullptr;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): realloc is the point of the stand-in
  return static_cast<char*>(std::realloc(memory, new_size));
}

char* resize_memory(char* memory, std::size_t size, std::size_t new_size) noexcept {
#ifdef TARVEL_HAVE_MREMAP
  if (new_size == 0) {
    if (memory != nullptr) ::munmap(memory, size);
    return nullptr;
  }
  // mremap may move the range, so after a success only the returned address is valid. It needs the
  // old size, which must be the one last asked for.
  void* made = memory == nullptr ? ::mmap(nullptr, new_size, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(memory, size, new_size, MREMAP_MAYMOVE);
  // These calls report failure as MAP_FAILED, which is not null.
  if (made == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // A buffer this large holds a long line: in pages of 2 MiB its release at the end costs a
  // few hundred of them, not hundreds of thousands, which in small pages took up to a
  // tenth of a second for 256 MiB, between a termination signal and the exit.
  constexpr std::size_t k_large = std::size_t{4} << 20;
  // Only advice: if it is refused, the memory works the same in small pages, so the result is
  // ignored.
  if (new_size >= k_large) (void)::madvise(made, new_size, MADV_HUGEPAGE);
#endif
  return static_cast<char*>(made);
#else
  return resize_memory_by_realloc(memory, size, new_size);
#endif
}

bool fill_by_arc4random([[maybe_unused]] void* buffer, [[maybe_unused]] std::size_t size) noexcept {
#ifdef TARVEL_HAVE_ARC4RANDOM_BUF
  ::arc4random_buf(buffer, size);
  return true;
#else
  return false;
#endif
}

bool fill_by_getentropy([[maybe_unused]] void* buffer, [[maybe_unused]] std::size_t size) noexcept {
#ifdef TARVEL_HAVE_GETENTROPY
  constexpr std::size_t k_most_per_call = 256;
  // 300 bytes are drawn as 256 and then 44. A failure in a later part leaves the earlier ones
  // filled, so the buffer counts only when the result is true.
  for (std::size_t done = 0; done < size; done += k_most_per_call) {
    const std::size_t part = size - done < k_most_per_call ? size - done : k_most_per_call;
    if (::getentropy(static_cast<char*>(buffer) + done, part) != 0) return false;
  }
  return true;
#else
  return false;
#endif
}

bool fill_from_entropy_without_getrandom(void* buffer, std::size_t size) noexcept {
  return fill_by_arc4random(buffer, size) || fill_by_getentropy(buffer, size);
}

// GRND_NONBLOCK makes the call fail rather than wait for a pool that is not ready yet. A short
// count is also false, though part of the buffer has then been written.
bool fill_from_entropy(void* buffer, std::size_t size) noexcept {
#ifdef TARVEL_HAVE_GETRANDOM
  // A short read happens only for large requests or when a signal interrupts one.
  return ::getrandom(buffer, size, GRND_NONBLOCK) == static_cast<ssize_t>(size);
#else
  return fill_from_entropy_without_getrandom(buffer, size);
#endif
}

bool has_splice() noexcept {
#ifdef TARVEL_HAVE_SPLICE
  return true;
#else
  return false;
#endif
}

long splice_without_waiting([[maybe_unused]] int in, [[maybe_unused]] int out,
                            [[maybe_unused]] std::size_t most) noexcept {
#ifdef TARVEL_HAVE_SPLICE
  return static_cast<long>(
      ::splice(in, nullptr, out, nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// 0 adds no bit, so the result can be combined with other poll events on any system.
short peer_done_events() noexcept {
#ifdef POLLRDHUP
  return POLLRDHUP;
#else
  return 0;
#endif
}

bool resize_pipe([[maybe_unused]] int descriptor, [[maybe_unused]] int bytes) noexcept {
#ifdef F_SETPIPE_SZ
  // The kernel returns the capacity it set, which may be rounded up: with 4096-byte pages a
  // request for 5000 gives 8192. A failure is -1, below any size asked for.
  return ::fcntl(descriptor, F_SETPIPE_SZ, bytes) >= bytes;
#else
  return false;
#endif
}

bool reopens_terminals_by_name() noexcept {
#ifdef TARVEL_HAVE_PROC_SELF_FD
  return false;
#else
  return true;
#endif
}

bool terminal_name([[maybe_unused]] int descriptor, [[maybe_unused]] char* name,
                   [[maybe_unused]] std::size_t size) noexcept {
#ifdef TARVEL_HAVE_PROC_SELF_FD
  return false;
#else
  // ttyname_r returns an error number rather than -1, so only 0 is success; a buffer too short for
  // the name gives false.
  return ::ttyname_r(descriptor, name, size) == 0;
#endif
}

}  // namespace tarvel::platform
