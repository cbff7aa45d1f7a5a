# Cross build for 32-bit x86 Linux with Debian's cross compiler (apt-get install
# g++-i686-linux-gnu). An x86-64 kernel runs its programs natively; without the i386
# libraries installed (libc6:i386), only statically linked ones start.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tarvel_cross_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
