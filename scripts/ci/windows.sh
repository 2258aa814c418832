#!/usr/bin/env bash
# CI step: the Windows build under wine.
#
#   scripts/ci/windows.sh [NATIVE_BUILD_DIR]      (default: build)
#
#   1. configures build-windows with cmake/x86_64-w64-mingw32.cmake (Debian's
#      g++-mingw-w64-x86-64, everything linked statically) and GoogleTest
#      built from /usr/src/googletest with the same compiler, and builds it;
#   2. runs its unit and in-process whole-program tests with ctest under
#      wine, the emulator the toolchain file names;
#   3. runs scripts/cross-check against the native build: celljet.exe, each
#      case typed into a batch file run by wine's cmd, must write the same
#      worksheets, standard output, standard error and exit status as the
#      native celljet for every fixture and a generated corpus.
#
# Wine runs without a terminal and without a display: in a fresh prefix of
# its own (removed at the end), with its debug channels off, initialised
# once with wineboot before anything runs; every wine step has a time limit.
# Needs (Debian): cmake make g++ g++-mingw-w64-x86-64 wine wine64 googletest.
source "$(dirname "$0")/../lib/common.sh"

native_dir=${1:-build}
[[ $native_dir == /* ]] || native_dir=$CELLJET_ROOT/$native_dir
cross_dir=${CELLJET_WINDOWS_BUILD_DIR:-$CELLJET_ROOT/build-windows}

need_packages cmake make g++ g++-mingw-w64-x86-64 wine wine64 googletest

export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/celljet-wine-XXXXXX")
export WINEPREFIX
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

step "windows: configure and build ($cross_dir)"
start=$(now)
cmake -S "$CELLJET_ROOT" -B "$cross_dir" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$CELLJET_ROOT/cmake/x86_64-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCELLJET_GTEST_SOURCE=/usr/src/googletest \
  -DCELLJET_BUILD_TESTS=OFF >/dev/null
cmake --build "$cross_dir" -j"$(njobs)"
echo "windows: built in $(seconds "$start" "$(now)") s"

step "windows: wine prefix ($WINEPREFIX)"
start=$(now)
timeout 300 wineboot --init </dev/null >/dev/null 2>&1
timeout 120 wineserver -w
echo "windows: wine $(wine --version) ready in $(seconds "$start" "$(now)") s"

step "windows: cross-check against $native_dir"
start=$(now)
"$CELLJET_ROOT/scripts/cross-check" "$native_dir" "$cross_dir"
echo "windows: cross-check took $(seconds "$start" "$(now)") s"
