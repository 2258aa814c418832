# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# Programs and tests run under wine:
#
#   cmake -S . -B build-windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#         -DCELLJET_GTEST_SOURCE=/usr/src/googletest
#
# The POSIX thread model of the compiler (the -posix variants) gives the
# standard library its threads and clocks; everything (libgcc, libstdc++,
# winpthreads) is linked statically, so celljet.exe and wk1dump.exe need
# nothing but Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CELLJET_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CELLJET_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CELLJET_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CELLJET_CROSS_TRIPLE}-windres)

set(CELLJET_CROSS_ROOT /usr/${CELLJET_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${CELLJET_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test binaries (also for gtest discovery) and the cross-check run under wine;
# a build may name another command that runs them there (the CI step names
# scripts/ci/wine-test).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
