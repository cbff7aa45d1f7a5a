// The process's default terminate handler: one "tarvel: " line on standard error, then
// abort.
//
// The C++ runtime's own default handler names the type of the uncaught exception, and so
// links in the runtime's demangler, about 45 KB of code that a static executable has to
// carry and partly map at every start; setting another handler at run time leaves it
// linked all the same. So with libstdc++ this file defines the runtime's default handler
// itself, in an object of the executable: the linker meets it before the runtime's archive
// and never pulls the archive's handler or the demangler. Other runtimes (libc++) define
// their default handler beside std::set_terminate, where it cannot be replaced at link
// time, so there the same handler is set before main instead and the demangler stays
// linked. Faults are contained in main, so only a fault outside that region (an exception
// leaving a noexcept function) ends here, and the exception's own text, without its type,
// is what the line can say about it.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

void write_line(const char* detail) noexcept {
  static constexpr char k_head[] = "tarvel: terminate called";
  static constexpr char k_separator[] = ": ";
  const bool detailed = detail != nullptr && *detail != '\0';
  iovec parts[4] = {
      {const_cast<char*>(k_head), sizeof k_head - 1},
      {const_cast<char*>(k_separator), detailed ? sizeof k_separator - 1 : 0},
      {const_cast<char*>(detailed ? detail : ""), detailed ? std::strlen(detail) : 0},
      {const_cast<char*>("\n"), 1},
  };
  (void)!::writev(2, parts, 4);
}

[[noreturn]] void terminate_with_line() noexcept {
  // A second call means the first one failed on its way to the abort.
  static bool terminating = false;
  if (terminating) std::abort();
  terminating = true;
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    write_line(nullptr);
  } else {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& fault) {
      write_line(fault.what());
    } catch (...) {
      write_line("an unknown exception");
    }
  }
  std::abort();
}

}  // namespace

#if defined(__GLIBCXX__)

namespace __gnu_cxx {

void __verbose_terminate_handler() { terminate_with_line(); }

}  // namespace __gnu_cxx

#else

namespace {

[[maybe_unused]] const std::terminate_handler g_runtime_handler =
    std::set_terminate(terminate_with_line);

}  // namespace

#endif
