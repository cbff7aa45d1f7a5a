# Builds the Debian package with CPack and checks its control fields and its contents:
# usr/bin/tarvel and the manual page, the version, a maintainer and section, and a
# Depends field that matches how the executable was linked.
#
# cmake -D BUILD_DIR=<build> -D OUTPUT_DIR=<scratch dir> -D CPACK=<cpack> -D DPKG_DEB=<dpkg-deb>
#       -D EXPECTED_VERSION=<version> -D DEPENDS_RULE=<rule> -P check_package.cmake
# DEPENDS_RULE: "none" (a static executable: no Depends field), a comma-separated list of
# packages that Depends must name, or "unchecked". A "*" in a name stands for a version,
# digits and dots (libc++1-* names libc++1-14). EXPECTED_ARCHITECTURE, when given and not
# empty, is the Architecture field the package must have.
cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS BUILD_DIR OUTPUT_DIR CPACK DPKG_DEB EXPECTED_VERSION DEPENDS_RULE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_package.cmake needs -D ${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUTPUT_DIR}"
  WORKING_DIRECTORY "${BUILD_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack -G DEB failed (${result}):\n${output}")
endif()
file(GLOB packages "${OUTPUT_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb in ${OUTPUT_DIR}, found ${count}: ${packages}\n${output}")
endif()

function(field name out)
  execute_process(COMMAND "${DPKG_DEB}" --field "${packages}" ${name}
    RESULT_VARIABLE result OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --field ${name} failed on ${packages}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(problems "")
field(Package package)
field(Version version)
field(Maintainer maintainer)
field(Section section)
field(Description description)
field(Depends depends)
field(Architecture architecture)
if(NOT package STREQUAL "tarvel")
  string(APPEND problems "Package is [${package}], not [tarvel]\n")
endif()
if(NOT version STREQUAL EXPECTED_VERSION)
  string(APPEND problems "Version is [${version}], not [${EXPECTED_VERSION}]\n")
endif()
if(NOT maintainer MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  string(APPEND problems "Maintainer [${maintainer}] is not of the form 'Name <address>'\n")
endif()
if(section STREQUAL "")
  string(APPEND problems "no Section\n")
endif()
if(description STREQUAL "")
  string(APPEND problems "no Description\n")
endif()
if(DEPENDS_RULE STREQUAL "none")
  if(NOT depends STREQUAL "")
    string(APPEND problems "a static executable needs nothing, yet Depends is [${depends}]\n")
  endif()
elseif(NOT DEPENDS_RULE STREQUAL "unchecked")
  # "libc6 (>= 2.34), libstdc++6 (>= 12)" gives the names libc6 and libstdc++6.
  string(REGEX REPLACE " *\\([^)]*\\)" "" named "${depends}")
  string(REGEX REPLACE " *[,|] *" ";" named "${named}")
  string(REPLACE "," ";" needed "${DEPENDS_RULE}")
  foreach(dependency IN LISTS needed)
    string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${dependency}")
    string(REPLACE "*" "[0-9.]+" pattern "${pattern}")
    set(found FALSE)
    foreach(name IN LISTS named)
      if(name MATCHES "^${pattern}$")
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      string(APPEND problems "Depends [${depends}] does not name ${dependency}\n")
    endif()
  endforeach()
endif()

if(DEFINED EXPECTED_ARCHITECTURE AND NOT EXPECTED_ARCHITECTURE STREQUAL ""
   AND NOT architecture STREQUAL EXPECTED_ARCHITECTURE)
  string(APPEND problems "Architecture is [${architecture}], not [${EXPECTED_ARCHITECTURE}]\n")
endif()

execute_process(COMMAND "${DPKG_DEB}" --contents "${packages}"
  RESULT_VARIABLE result OUTPUT_VARIABLE contents)
foreach(path IN ITEMS "./usr/bin/tarvel" "./usr/share/man/man1/tarvel.1")
  string(REPLACE "." "\\." pattern "${path}")
  if(NOT contents MATCHES " ${pattern}\n")
    string(APPEND problems "the package lacks ${path}\n")
  endif()
endforeach()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${packages}:\n${problems}contents:\n${contents}")
endif()
file(REMOVE_RECURSE "${OUTPUT_DIR}")
message(STATUS "${packages} holds the program and its manual page")
