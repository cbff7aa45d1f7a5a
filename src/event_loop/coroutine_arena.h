// Where coroutine frames live.
//
// A run makes a handful of small coroutine frames (the command run, the watcher, a command)
// and frees them all before it ends, so they are carved from one fixed block instead of the
// heap: the process's first heap allocation costs more than everything else on its common
// paths. Coroutine frames that do not fit come from the heap. Builds with AddressSanitizer
// use the heap for every coroutine frame, so that the sanitizer sees each one on its own.
#pragma once

#include <cstddef>

namespace tarvel::detail {

[[nodiscard]] void* allocate_coroutine_frame(std::size_t size);
void free_coroutine_frame(void* frame, std::size_t size) noexcept;

}  // namespace tarvel::detail
