#!/usr/bin/env bash
# CI step: a fresh clone configures and builds with the plain commands of the
# README on a machine without GoogleTest.
#
#   scripts/ci/plain-build.sh
#
# GoogleTest stays installed for the other steps; here CMake is told not to
# find it (CMAKE_DISABLE_FIND_PACKAGE_GTest), which is what a machine without
# libgtest-dev looks like to the build.  The step
#   1. clones this repository's HEAD into a temporary directory;
#   2. runs `cmake -S . -B build` there and `cmake --build build`: both must
#      succeed, build celljet and wk1dump and no test program;
#   3. runs the built celljet (--version) and wk1dump (no argument: usage);
#   4. checks that asking for the tests (-DCELLJET_BUILD_TESTS=ON) without
#      GoogleTest stops at configure time with a message naming it;
#   5. builds the benchmarks (-DCELLJET_BUILD_BENCH=ON, Google Benchmark,
#      still without GoogleTest) in the same build directory and starts the
#      two micro-benchmarks once, so that a change that breaks them is seen
#      here; bench/run takes the figures.
source "$(dirname "$0")/../lib/common.sh"

repo=$CELLJET_ROOT
tmp=$(mktemp -d "${TMPDIR:-/tmp}/celljet-plain.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE

# HEAD itself is fetched, so a detached checkout (as CI may have) clones too.
git clone --quiet --no-hardlinks --no-checkout "$repo" "$tmp/clone"
git -C "$tmp/clone" fetch --quiet "$repo" HEAD
git -C "$tmp/clone" checkout --quiet --detach FETCH_HEAD
cd "$tmp/clone"

if ! cmake -S . -B build "$no_gtest" >"$tmp/configure.log" 2>&1; then
  cat "$tmp/configure.log" >&2
  fail "cmake -S . -B build failed without GoogleTest"
fi
grep -q 'GoogleTest not found: the tests are not built' "$tmp/configure.log" ||
  fail "configure did not say that the tests are left out"
ok "cmake -S . -B build without GoogleTest"

if ! cmake --build build -j"$(njobs)" >"$tmp/build.log" 2>&1; then
  tail -n 40 "$tmp/build.log" >&2
  fail "cmake --build build failed without GoogleTest"
fi
[[ -x build/celljet && -x build/wk1dump ]] || fail "build/celljet or build/wk1dump missing"
tests=$(find build -maxdepth 1 -type f -name '*_test' | sort | tr '\n' ' ')
[[ -z $tests ]] || fail "test programs built without GoogleTest: $tests"
ok "cmake --build build: celljet and wk1dump, no test program"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
[[ $(build/celljet --version) == "celljet $version" ]] || fail "celljet --version: $(build/celljet --version)"
status=0
build/wk1dump >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "wk1dump without arguments: exit status $status, expected 2"
ok "the built programs run"

if cmake -S . -B build-required "$no_gtest" -DCELLJET_BUILD_TESTS=ON >"$tmp/required.log" 2>&1; then
  fail "-DCELLJET_BUILD_TESTS=ON configured without GoogleTest"
fi
grep -q GTest "$tmp/required.log" || fail "-DCELLJET_BUILD_TESTS=ON failed without naming GoogleTest"
ok "-DCELLJET_BUILD_TESTS=ON requires GoogleTest"

need_packages "${BENCH_BUILD_PACKAGES[@]}"
# In CI a warning in the benchmarks fails the step, as in every other build.
if ! cmake -S . -B build "$no_gtest" -DCELLJET_BUILD_BENCH=ON "${CI_CMAKE_ARGS[@]}" >"$tmp/bench-configure.log" 2>&1 ||
  ! cmake --build build -j"$(njobs)" >"$tmp/bench-build.log" 2>&1; then
  tail -n 40 "$tmp/bench-configure.log" "$tmp/bench-build.log" >&2 2>/dev/null || true
  fail "the benchmarks (-DCELLJET_BUILD_BENCH=ON) did not build"
fi
for program in celljet_numeric_bench celljet_line_bench celljet_io_floor celljet_run_timer; do
  [[ -x build/$program ]] || fail "build/$program missing after -DCELLJET_BUILD_BENCH=ON"
done
for program in celljet_numeric_bench celljet_line_bench; do
  if ! build/$program --benchmark_min_time=0.001 >"$tmp/$program.log" 2>&1; then
    tail -n 20 "$tmp/$program.log" >&2
    fail "build/$program did not run"
  fi
done
ok "-DCELLJET_BUILD_BENCH=ON builds the benchmarks, which run"

printf '\nplain-build.sh: all checks passed\n'
