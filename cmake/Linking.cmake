# How the executable links its runtime.
#
# The program's whole cost is its start, and most of a dynamically linked start is the
# loader relocating the C++ runtime. So on Linux `tarvel` is linked fully statically by
# default: no loader, no shared objects to map. Other systems get a dynamic link by
# default: macOS cannot link a static executable at all, and the BSDs' static C libraries
# are untested here. Builds with sanitizers stay dynamic, because the sanitizer runtimes
# cannot be linked into a static executable. Distributions that want a dynamically linked
# binary configure with -DTARVEL_LINK_STATIC=OFF.
#
# Only the `tarvel` executable and the test build of the program over an empty table, whose
# process tests must see what `tarvel` does under descriptor limits, are affected (their
# library is also compiled for the section trim below); the other test and fuzz executables
# link as usual. Every trim here was measured
# side by side with bench/startup.sh (README, "Start-up cost") and stays because it
# lowered the peak resident memory or the start-up time. Stripping did neither (the
# symbol table is never loaded), so it is left to `cmake --install --strip` and the
# Debian package.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(tarvel_link_static_default ON)
else()
  set(tarvel_link_static_default OFF)
endif()
option(TARVEL_LINK_STATIC
  "Link the tarvel executable fully statically (default on Linux; forced off for sanitizer builds)"
  ${tarvel_link_static_default})

# Sanitizers may arrive through the project's own switch or through flags given by hand.
set(tarvel_sanitized OFF)
if(TARVEL_SANITIZE)
  set(tarvel_sanitized ON)
endif()
get_directory_property(tarvel_directory_compile_options COMPILE_OPTIONS)
get_directory_property(tarvel_directory_link_options LINK_OPTIONS)
string(TOUPPER "${CMAKE_BUILD_TYPE}" tarvel_build_type)
foreach(tarvel_flags IN ITEMS "${CMAKE_CXX_FLAGS}" "${CMAKE_CXX_FLAGS_${tarvel_build_type}}"
                              "${CMAKE_EXE_LINKER_FLAGS}" "${tarvel_directory_compile_options}"
                              "${tarvel_directory_link_options}")
  if(tarvel_flags MATCHES "-fsanitize=")
    set(tarvel_sanitized ON)
  endif()
endforeach()

set(tarvel_link_static ${TARVEL_LINK_STATIC})
if(tarvel_link_static AND tarvel_sanitized)
  message(STATUS "tarvel: sanitizers are on, which rules out a static executable")
  set(tarvel_link_static OFF)
endif()

if(tarvel_link_static)
  # Fail here with a remedy rather than at the end of the build with a linker error.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_cxx_source_compiles([[
    #include <string>
    int main(int argc, char**) { return std::string(static_cast<unsigned>(argc), 'x').size() == 3; }
  ]] TARVEL_STATIC_LINK_WORKS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT TARVEL_STATIC_LINK_WORKS)
    message(FATAL_ERROR "tarvel: a static executable cannot be linked here (the static C and C++ "
                        "libraries are missing: libc6-dev, libstdc++-dev). Install them, or "
                        "configure with -DTARVEL_LINK_STATIC=OFF for a dynamically linked binary.")
  endif()
  target_link_options(tarvel PRIVATE -static)
  # Trims of the static image, each used only where the linker takes it. Unused functions
  # and data, of our code and of the runtime archives (built with a section per function),
  # are left out. The headers, the code and the read-only data share one segment, which
  # takes the kernel two mappings and two page faults fewer at each start; they are then
  # all executable, a small loss of hardening for a program that only reads its arguments.
  # RELRO stays: the relocated part of the writable segment is still made read-only before
  # main.
  #
  # A linker that only warns about a flag it does not know would then fail the build
  # below, so with --fatal-warnings available each flag is tried together with it.
  include(CheckLinkerFlag)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static)
  check_linker_flag(CXX LINKER:--fatal-warnings TARVEL_LINKER_FATAL_WARNINGS)
  if(TARVEL_LINKER_FATAL_WARNINGS)
    list(APPEND CMAKE_REQUIRED_LINK_OPTIONS LINKER:--fatal-warnings)
  endif()
  check_linker_flag(CXX LINKER:--gc-sections TARVEL_LINKER_GC_SECTIONS)
  check_linker_flag(CXX LINKER:-z,noseparate-code TARVEL_LINKER_NOSEPARATE_CODE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(tarvel_trims)
  if(TARVEL_LINKER_GC_SECTIONS)
    target_compile_options(tarvel_core PRIVATE -ffunction-sections -fdata-sections)
    target_compile_options(tarvel PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(tarvel PRIVATE LINKER:--gc-sections)
    list(APPEND tarvel_trims "unused sections left out")
  endif()
  if(TARVEL_LINKER_NOSEPARATE_CODE)
    target_link_options(tarvel PRIVATE LINKER:-z,noseparate-code)
    list(APPEND tarvel_trims "code and read-only data in one segment")
  endif()
  if(TARVEL_WERROR AND TARVEL_LINKER_FATAL_WARNINGS)
    # A static glibc warns at link time about calls (name lookups, dlopen, iconv) that
    # would load shared libraries at run time after all; such a binary breaks on a
    # machine with another glibc, so the warning fails the build.
    target_link_options(tarvel PRIVATE LINKER:--fatal-warnings)
  endif()
  if(tarvel_trims)
    list(JOIN tarvel_trims ", " tarvel_trims)
    set(tarvel_trims " (${tarvel_trims})")
  endif()
  message(STATUS "tarvel: the executable is linked statically${tarvel_trims}")
else()
  message(STATUS "tarvel: the executable is linked dynamically")
endif()

# The C++ runtime's own default terminate handler names the exception's type and so links
# in the runtime's demangler; src/terminate_handler.cpp replaces it, in every build, so
# that the handler's line is the same whichever way the runtime is linked.
target_sources(tarvel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/terminate_handler.cpp)

# Links another build of the program exactly as `tarvel` is linked: the same options and the
# same terminate handler, so a test of it sees what a caller of `tarvel` would.
function(tarvel_link_as_program target)
  target_link_options(${target} PRIVATE $<TARGET_PROPERTY:tarvel,LINK_OPTIONS>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:tarvel,COMPILE_OPTIONS>)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/terminate_handler.cpp)
endfunction()
