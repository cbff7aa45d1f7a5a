# Renders the manual page the way man(1) does, with every groff warning on, and fails on
# any warning; also fails when a version the page quotes is not the program's version,
# so that a version bump cannot leave the page behind.
#
# cmake -D GROFF=<groff> -D MAN_PAGE=<man/tarvel.1> -D EXPECTED_VERSION=<version>
#       -P check_man_page.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS GROFF MAN_PAGE EXPECTED_VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_man_page.cmake needs -D ${required}=...")
  endif()
endforeach()

execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${MAN_PAGE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${MAN_PAGE}: exit ${result}\n${warnings}")
endif()

file(READ "${MAN_PAGE}" page)
string(REGEX MATCHALL "tarvel [0-9]+\\.[0-9]+\\.[0-9]+" quoted "${page}")
if(quoted STREQUAL "")
  message(FATAL_ERROR "${MAN_PAGE} names no version; expected tarvel ${EXPECTED_VERSION}")
endif()
foreach(version IN LISTS quoted)
  if(NOT version STREQUAL "tarvel ${EXPECTED_VERSION}")
    message(FATAL_ERROR "${MAN_PAGE} quotes \"${version}\", but the program is tarvel ${EXPECTED_VERSION}")
  endif()
endforeach()
message(STATUS "${MAN_PAGE} renders without warnings and quotes tarvel ${EXPECTED_VERSION}")
