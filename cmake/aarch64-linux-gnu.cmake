# Cross build for 64-bit Arm Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu). Programs and tests run under qemu-user:
#
#   cmake -S . -B build-aarch64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DCELLJET_GTEST_SOURCE=/usr/src/googletest
#
# GoogleTest comes from the sources of Debian's googletest package and is
# built with the same cross compiler; the host's libgtest is for x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CELLJET_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CELLJET_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CELLJET_CROSS_TRIPLE}-g++)

# Debian installs the target's C library and libstdc++ here.
set(CELLJET_CROSS_ROOT /usr/${CELLJET_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${CELLJET_CROSS_ROOT})
# Build tools from the host, libraries, headers and packages from the target.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test binaries (also for gtest discovery) run under user-mode emulation; -L
# points the emulator's dynamic loader at the target's libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${CMAKE_SYSTEM_PROCESSOR};-L;${CELLJET_CROSS_ROOT})
