#!/usr/bin/env bash
# CI step: build the libFuzzer targets with clang (-fsanitize=fuzzer,address,
# undefined) and run each for a bounded time on a copy of its seed corpus.
#
#   scripts/ci/fuzz.sh [SECONDS] [BUILD_DIR]   (defaults: 60, build-fuzz)
#
# A crash, a sanitizer report or a broken check fails the step.  The input
# that failed is copied into fuzz/corpus/<target>/ of this tree, so that it
# is committed with the fix and replayed by faults_test on every build after.
# The last lines of each run (libFuzzer's final stats) are printed.
# Needs: clang, cmake, make.
source "$(dirname "$0")/../lib/common.sh"

repo=$CELLJET_ROOT
seconds=${1:-60}
build=${2:-$repo/build-fuzz}
targets=(numeric line_reader conversion command_tail guess wk1dump)

need_tools "apt-get install -y clang cmake make" clang clang++ cmake

# The libraries get the coverage instrumentation of libFuzzer without its
# main; the targets link -fsanitize=fuzzer (fuzz/CMakeLists.txt).
export CC=clang CXX=clang++
cmake -S "$repo" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCELLJET_BUILD_TESTS=OFF \
  -DCELLJET_BUILD_FUZZ=ON \
  -DCELLJET_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -D_GLIBCXX_ASSERTIONS" "${CI_CMAKE_ARGS[@]}" >/dev/null
cmake --build "$build" -j"$(njobs)" --target "${targets[@]/#/fuzz_}"
# The fuzz targets' #include lines, which the test build does not configure.
"$repo/scripts/check-includes" "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/celljet-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
failed=()
summary=()
for target in "${targets[@]}"; do
  printf '\n== fuzz_%s for %s s\n' "$target" "$seconds"
  corpus=$work/corpus/$target
  artifacts=$work/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  cp "$repo/fuzz/corpus/$target/"* "$corpus/"
  log=$work/$target.log
  status=0
  "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    # The report: from the first line of the sanitizer's, the assertion's or
    # the check's message on.
    first=$(grep -n -m1 -E '^==[0-9]+==ERROR|runtime error|Assertion|^'"$target"': |deadly signal|timeout|out-of-memory' "$log" | cut -d: -f1)
    sed -n "${first:-1},+60p" "$log"
  fi
  grep -E '^(Done|stat::)' "$log" || tail -n 10 "$log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  summary+=("fuzz_$target: ${execs:-?} executions, exit status $status")
  if ((status != 0)); then
    failed+=("$target")
    for crash in "$artifacts"/*; do
      [[ -f $crash ]] || continue
      keep=$repo/fuzz/corpus/$target/$(basename "$crash")
      cp "$crash" "$keep"
      echo "fuzz.sh: the failing input is kept as ${keep#"$repo"/}: commit it with the fix" >&2
    done
  fi
done

printf '\n== fuzz summary\n'
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz.sh: FAIL: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: every target ran ${seconds} s without a failure"
