// Compiled, not linked, once per misuse of `StaticText`: every TARVEL_MISUSE_* case must fail
// to compile, and the file with none defined must compile, so that a mistake in this file
// cannot pass for a rejected misuse.
#include "io/failure.h"
#include "io/io_error.h"
#include "io/static_text.h"

namespace {

constexpr char k_array[] = "array";
[[maybe_unused]] const char g_runtime_array[] = "runtime";
[[maybe_unused]] char g_mutable_array[] = "mutable";
[[maybe_unused]] constexpr char k_unterminated[3] = {'a', 'b', 'c'};

[[maybe_unused]] tarvel::Failure make(tarvel::IoError error) {
  (void)tarvel::IoError::fixed("literal");
  (void)tarvel::IoError::fixed(k_array);
#if defined(TARVEL_MISUSE_local_array)
  const char local[] = "local";
  return tarvel::Failure::with_context(error, local);
#elif defined(TARVEL_MISUSE_constexpr_local_array)
  constexpr char local[] = "local";
  return tarvel::Failure::with_context(error, local);
#elif defined(TARVEL_MISUSE_runtime_array)
  return tarvel::Failure::with_context(error, g_runtime_array);
#elif defined(TARVEL_MISUSE_mutable_array)
  return tarvel::Failure::with_context(error, g_mutable_array);
#elif defined(TARVEL_MISUSE_unterminated_array)
  return tarvel::Failure::with_context(error, k_unterminated);
#elif defined(TARVEL_MISUSE_embedded_nul)
  return tarvel::Failure::with_context(error, "cut\0short");
#else
  return tarvel::Failure::with_context(error, "literal");
#endif
}

}  // namespace
