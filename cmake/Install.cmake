# Installation and packaging.
#
# `cmake --install <build>` puts the executable in bin/ and the manual page in
# share/man/man1/ under the prefix, the executable as built; `--strip` strips it, which
# saves disk space but no start-up time or memory. `cpack -G DEB` in the build directory
# wraps the same files, stripped, into a Debian package. Read after cmake/Linking.cmake:
# a static executable depends on no other package, a dynamic one gets its dependencies
# from dpkg-shlibdeps.
include(GNUInstallDirs)

install(TARGETS tarvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/man/tarvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(TARVEL_PACKAGE_MAINTAINER "tarvel maintainers <maintainers@tarvel.invalid>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarvel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The package's long description; its line breaks are kept in the control file.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A command-line program whose callers are automated agents first and people\n"
  "second. Standard output carries only the short caller-facing text, standard\n"
  "error the detail, and the exit code tells the outcomes apart: 0 success,\n"
  "1 invalid invocation, 3 failure.")
set(CPACK_PACKAGE_CONTACT "${TARVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\.git/" "/\\.cache/")

# A cross build's package is for the target, not for the machine that built it, which is
# what CPack asks dpkg for otherwise.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(tarvel_debian_architecture arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(tarvel_debian_architecture i386)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64)$")
    set(tarvel_debian_architecture amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^armv7")
    set(tarvel_debian_architecture armhf)
  else()
    set(tarvel_debian_architecture "")
  endif()
  set(TARVEL_DEBIAN_ARCHITECTURE "${tarvel_debian_architecture}" CACHE STRING
    "Debian architecture of the package of this cross build")
  if(TARVEL_DEBIAN_ARCHITECTURE STREQUAL "")
    message(FATAL_ERROR "tarvel: no Debian architecture is known for the target processor "
                        "${CMAKE_SYSTEM_PROCESSOR}; configure with -DTARVEL_DEBIAN_ARCHITECTURE=<name>")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${TARVEL_DEBIAN_ARCHITECTURE}")
endif()

if(tarvel_link_static)
  # Nothing is loaded at run time, so the package depends on nothing.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  find_program(TARVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TARVEL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    message(WARNING "tarvel: dpkg-shlibdeps not found; the Debian package of this dynamically "
                    "linked build will declare no dependencies")
  endif()
endif()

include(CPack)

if(TARVEL_BUILD_TESTS)
  set(tarvel_install_check ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_install.cmake)
  add_test(NAME install.prefix
    COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${CMAKE_BINARY_DIR}
      -D PREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test/prefix
      -D MAN_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/tarvel.1
      -D EXPECTED_VERSION=${PROJECT_VERSION}
      -P ${tarvel_install_check})
  # cmake --install here and cpack below run the build tree's install scripts, which write
  # install_manifest.txt there, and the misuse tests run ninja in it: they take turns.
  set_tests_properties(install.prefix PROPERTIES RESOURCE_LOCK tarvel_build_tree)
  find_program(TARVEL_GROFF groff)
  if(TARVEL_GROFF)
    add_test(NAME install.man_page
      COMMAND ${CMAKE_COMMAND} -D GROFF=${TARVEL_GROFF}
        -D MAN_PAGE=${CMAKE_CURRENT_SOURCE_DIR}/man/tarvel.1
        -D EXPECTED_VERSION=${PROJECT_VERSION}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_man_page.cmake)
  endif()
  # The package test needs dpkg-deb to look inside the package; every Debian machine has it.
  find_program(TARVEL_DPKG_DEB dpkg-deb)
  if(TARVEL_DPKG_DEB)
    if(tarvel_link_static)
      set(tarvel_depends_rule none)
    elseif(TARVEL_DPKG_SHLIBDEPS)
      # libc++'s packages carry its major version in their names.
      include(CheckCXXSourceCompiles)
      check_cxx_source_compiles([[
        #include <version>
        #if !defined(_LIBCPP_VERSION)
        #error "not libc++"
        #endif
        int main() {}
      ]] TARVEL_USES_LIBCXX)
      if(TARVEL_USES_LIBCXX)
        set(tarvel_depends_rule "libc6,libc++1-*,libc++abi1-*")
      else()
        set(tarvel_depends_rule "libc6,libstdc++6")
      endif()
    else()
      set(tarvel_depends_rule unchecked)
    endif()
    add_test(NAME install.debian_package
      COMMAND ${CMAKE_COMMAND} -D BUILD_DIR=${CMAKE_BINARY_DIR}
        -D OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/install-test/package
        -D CPACK=${CMAKE_CPACK_COMMAND}
        -D DPKG_DEB=${TARVEL_DPKG_DEB}
        -D EXPECTED_VERSION=${PROJECT_VERSION}
        -D DEPENDS_RULE=${tarvel_depends_rule}
        -D EXPECTED_ARCHITECTURE=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/check_package.cmake)
    set_tests_properties(install.debian_package PROPERTIES RESOURCE_LOCK tarvel_build_tree)
  endif()
endif()
