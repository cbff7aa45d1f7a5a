# Sanitizer instrumentation for every target, chosen at configure time.
#
# TARVEL_SANITIZE is the comma-separated list handed to -fsanitize (for instance
# "address,undefined"); empty, the default, builds without any. Set, it applies to every
# target made after this file is included, the program and every test alike, so that no
# uninstrumented code hides a finding. A finding always ends the process: nothing recovers
# and carries on, and a sanitizer's exit code cannot be mistaken for the program's own.
# cmake/Linking.cmake reads the same variable to keep such builds dynamically linked.
set(TARVEL_SANITIZE "" CACHE STRING
  "Sanitizers for every target, as passed to -fsanitize (e.g. address,undefined); empty for none")

if(TARVEL_SANITIZE)
  set(tarvel_sanitizer_flags
    -fsanitize=${TARVEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${tarvel_sanitizer_flags})
  add_link_options(${tarvel_sanitizer_flags})
  message(STATUS "tarvel: sanitizers ${TARVEL_SANITIZE}")
endif()
