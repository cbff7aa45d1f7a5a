# Cross build for 64-bit Arm Linux with Debian's cross compiler (apt-get install
# g++-aarch64-linux-gnu). The programs it builds run here under qemu-user
# (qemu-user-static); a dynamically linked one finds its libraries in the cross root.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tarvel_cross_triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
