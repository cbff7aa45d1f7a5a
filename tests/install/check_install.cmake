# Installs the build into a scratch prefix and checks what an installed tarvel offers:
# bin/tarvel runs from there and prints its version line, and the manual page sits where
# man(1) looks for it, identical to the source.
#
# cmake -D BUILD_DIR=<build> -D PREFIX=<scratch prefix> -D MAN_PAGE=<man/tarvel.1>
#       -D EXPECTED_VERSION=<version> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS BUILD_DIR PREFIX MAN_PAGE EXPECTED_VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_install.cmake needs -D ${required}=...")
  endif()
endforeach()

# A prefix left over from an earlier run could hide a file that is no longer installed.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(binary "${PREFIX}/bin/tarvel")
if(NOT EXISTS "${binary}")
  message(FATAL_ERROR "not installed: ${binary}\ninstall log:\n${output}")
endif()
execute_process(COMMAND "${binary}" -V
  RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
set(expected "tarvel ${EXPECTED_VERSION}\n")
if(NOT result STREQUAL "0" OR NOT stdout STREQUAL expected OR NOT stderr STREQUAL "")
  message(FATAL_ERROR "installed ${binary} -V: exit ${result}, stdout [${stdout}], stderr [${stderr}];"
                      " expected exit 0, stdout [${expected}], no stderr")
endif()

set(man_page "${PREFIX}/share/man/man1/tarvel.1")
if(NOT EXISTS "${man_page}")
  message(FATAL_ERROR "not installed: ${man_page}\ninstall log:\n${output}")
endif()
file(SHA256 "${man_page}" installed_hash)
file(SHA256 "${MAN_PAGE}" source_hash)
if(NOT installed_hash STREQUAL source_hash)
  message(FATAL_ERROR "${man_page} differs from ${MAN_PAGE}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed tarvel runs from ${binary} and its manual page is in place")
