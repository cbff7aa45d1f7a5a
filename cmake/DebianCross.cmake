# What every cross build with one of Debian's cross compilers shares, for the toolchain
# files beside this one: they set CMAKE_SYSTEM_PROCESSOR and tarvel_cross_triplet (the GNU
# triplet of the package g++-<triplet>) and include this file. The compiler is
# <triplet>-g++, and libraries, headers and packages come from the cross root /usr/<triplet>
# only, never from the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${tarvel_cross_triplet}-g++)
set(CMAKE_C_COMPILER ${tarvel_cross_triplet}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${tarvel_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
