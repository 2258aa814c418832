# Sourced by every script of the project (.ci/run included): the Debian
# packages each step needs, finding (and, as root, installing) them,
# configuring the build directory, and the small helpers the scripts share.
set -euo pipefail

CELLJET_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$CELLJET_ROOT/build}

# Debian packages the build and the tests need, and the readers the worksheet
# proof uses (optional on a developer's machine, required in CI).  The program
# and its tools build without GoogleTest; the platform tests set and read ACLs
# with setfacl and getfacl (acl); the sweep of every system call of a run
# stops and fails them under strace; the power-loss tests make ext4, XFS and
# btrfs images.
BUILD_PACKAGES=(cmake make g++)
TEST_PACKAGES=(libgtest-dev tmux acl xfsprogs e2fsprogs btrfs-progs strace)
READER_PACKAGES=(gnumeric libreoffice-calc-nogui)
# The further CI steps: the manual page and the Debian package; the aarch64
# build under emulation; the sanitizer and fuzzer runtimes.
PACKAGING_PACKAGES=(groff-base man-db dpkg-dev file lintian)
CROSS_PACKAGES=(g++-aarch64-linux-gnu qemu-user googletest)
SANITIZER_PACKAGES=(clang libclang-rt-14-dev)
# The Windows build (MinGW-w64), its tests under Wine and its ZIP (groff for
# the manual as HTML).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 wine wine64 groff unzip locales)
# The batch step: GNU parallel, as the README runs it.
BATCH_PACKAGES=(parallel)
# bench/run (not part of CI): Google Benchmark, strace for the write counts,
# valgrind for the instruction counts, tmux for the terminal mode; the
# readers are its peers; pandas is the peer of bench/guess_score.
BENCH_PACKAGES=(libbenchmark-dev strace valgrind python3 tmux python3-pandas)
# CI builds the benchmarks (scripts/ci/plain-build.sh), so that a change that
# breaks them is seen; it takes no figures.
BENCH_BUILD_PACKAGES=(libbenchmark-dev)
CI_PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${READER_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
             "${CROSS_PACKAGES[@]}" "${SANITIZER_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${BENCH_BUILD_PACKAGES[@]}"
             "${BATCH_PACKAGES[@]}")

# What every CMake configuration of a CI step adds: there a compiler warning
# fails the build (on a developer's machine it is shown and the build goes on).
CI_CMAKE_ARGS=()
if [ "${CI:-}" = true ]; then CI_CMAKE_ARGS=(-DCELLJET_WERROR=ON); fi

# apt_get ARG...: apt-get with its downloads retried, waiting for the lock
# that another job on the machine may hold, and tried again a few times when
# it fails anyway (a mirror that is briefly away).
apt_get() {
  local try
  for try in 1 2 3 4; do
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -o Acquire::Retries=3 "$@" && return 0
    [ $try -lt 4 ] || break
    echo "apt-get $1 failed (try $try of 4); trying again in 30 s" >&2
    sleep 30
  done
  return 1
}

missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  echo "${missing[@]:-}"
}

# need_packages [--optional] PKG...: installs missing packages when run as
# root; otherwise stops (or, with --optional, warns) with the install command.
need_packages() {
  local optional=0
  if [ "${1:-}" = --optional ]; then optional=1; shift; fi
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    if [ -z "${CELLJET_APT_UPDATED:-}" ]; then apt_get update; export CELLJET_APT_UPDATED=1; fi
    # shellcheck disable=SC2086
    apt_get install -y $missing
    return 0
  fi
  if [ $optional -eq 1 ]; then
    echo "Note: $missing not installed; the tests that need it will be skipped. Install with:"
    echo "  sudo apt-get install -y $missing"
    return 0
  fi
  echo "Missing build tools: $missing. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
  exit 1
}

# need_tools HINT TOOL...: stops, naming the missing tool and HINT (the
# install command), unless every TOOL is on the PATH.
need_tools() {
  local hint=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || {
      echo "${0##*/}: $tool is missing ($hint)" >&2
      exit 1
    }
  done
}

# cross_build LABEL TOOLCHAIN DIR [CMAKE_ARG...]: configures DIR for the
# toolchain file cmake/TOOLCHAIN, with GoogleTest built from Debian's
# sources by the same compiler, builds it and says how long that took.
cross_build() {
  local label=$1 toolchain=$2 dir=$3 start
  shift 3
  step "$label: configure and build ($dir)"
  start=$(now)
  cmake -S "$CELLJET_ROOT" -B "$dir" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$CELLJET_ROOT/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCELLJET_GTEST_SOURCE=/usr/src/googletest \
    "${CI_CMAKE_ARGS[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$(njobs)"
  echo "$label: built in $(seconds "$start" "$(now)") s"
}

# run_ctest DIR [CTEST_ARG...]: runs DIR's tests in parallel.  With CI=true a
# skipped test fails the step: in CI every tool and right a test needs is
# there, so a skip means something is missing, not a test to pass over.
run_ctest() {
  local dir=$1 log status=0
  shift
  log=$(mktemp)
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$(njobs)" "$@" 2>&1 | tee "$log" || status=$?
  if [ $status -eq 0 ] && [ "${CI:-}" = true ] && grep -q '(Skipped)$' "$log"; then
    echo "${0##*/}: FAIL: tests skipped in CI:" >&2
    grep '(Skipped)$' "$log" >&2
    status=1
  fi
  rm -f "$log"
  return $status
}

configure() {
  cmake -S "$CELLJET_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CI_CMAKE_ARGS[@]}" "$@" >/dev/null
}

njobs() { nproc 2>/dev/null || echo 2; }

# Timing: `start=$(now)` ... `$(seconds "$start" "$(now)")` gives 12.3.
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# Progress and verdict lines of the CI steps; fail names the script.
step() { printf '\n== %s\n' "$*"; }
ok() { printf 'ok: %s\n' "$*"; }
fail() {
  printf '%s: FAIL: %s\n' "${0##*/}" "$*" >&2
  exit 1
}
