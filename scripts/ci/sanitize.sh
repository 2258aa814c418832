#!/usr/bin/env bash
# CI step: the whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build directory of its own.
#
#   scripts/ci/sanitize.sh [BUILD_DIR]        (default: build-sanitize)
#
# libstdc++'s assertions are on as well (-D_GLIBCXX_ASSERTIONS), so an access
# to an empty std::optional or past the end of a container stops the test.
# Any sanitizer report fails the step: UBSan halts on the first error, ASan
# checks for leaks at exit.  Needs: clang, cmake, make, libgtest-dev.
source "$(dirname "$0")/../lib/common.sh"

repo=$CELLJET_ROOT
build=${1:-$repo/build-sanitize}

need_tools "apt-get install -y clang cmake make libgtest-dev" clang clang++ cmake ctest

export CC=clang CXX=clang++
cmake -S "$repo" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCELLJET_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS" "${CI_CMAKE_ARGS[@]}" >/dev/null
cmake --build "$build" -j"$(njobs)"

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
# The sweep of every system call of the real program is scripts/test's: a
# sanitized program makes several times the calls, each of them run again,
# and is not the program users run.  The in-process fault sweep (faults_test)
# fails every primitive call under the sanitizers here.
run_ctest "$build" -E 'Lifecycle\.SweepOfEveryCall'
echo "sanitize.sh: the test suite passed under ASan and UBSan"
