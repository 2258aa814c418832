#!/usr/bin/env bash
# CI step: the aarch64 build under emulation.
#
#   scripts/ci/aarch64.sh [NATIVE_BUILD_DIR]      (default: build)
#
#   1. configures build-aarch64 with cmake/aarch64-linux-gnu.cmake (Debian's
#      g++-aarch64-linux-gnu) and GoogleTest built from /usr/src/googletest
#      with the same cross compiler, and builds it;
#   2. runs its unit and in-process whole-program tests with ctest under
#      qemu-aarch64 (qemu-user), the emulator the toolchain file names;
#   3. runs scripts/cross-check against the native build: the aarch64
#      celljet must write the same worksheets, standard output and exit
#      status as the native one for every fixture and a generated corpus.
#
# Left out under emulation, and why:
#   - the test folder readers (not in CELLJET_TEST_FOLDERS below): it opens the
#     worksheets in gnumeric and LibreOffice, x86-64 programs that have
#     nothing to do with the build under test;
#   - Cli.*, Lifecycle.*, GuessCommandTest.* (driver_test) and TmuxTest.*
#     (console_tmux_test):
#     they start the aarch64 celljet itself (Cli and Lifecycle with execv,
#     TmuxTest through tmux). qemu-user
#     cannot run a foreign program that the emulated test process starts,
#     unless the kernel hands aarch64 programs to qemu through binfmt_misc;
#     when such a handler is registered and enabled, Cli.* and Lifecycle.*
#     run too (with
#     QEMU_LD_PREFIX pointing at the aarch64 libraries). TmuxTest.* stays out
#     either way: its screen captures wait fixed times that emulation can
#     overrun. The real program under emulation is covered by step 3, which
#     runs it through qemu-aarch64 for every case.
#   - HardwareOracle.* compile to nothing on aarch64: they compare with the
#     x87 unit, which only x86-64 has.
# Needs (Debian): cmake make g++-aarch64-linux-gnu qemu-user googletest
# (and the native build's g++ for the corpus generator).
source "$(dirname "$0")/../lib/common.sh"

native_dir=${1:-build}
[[ $native_dir == /* ]] || native_dir=$CELLJET_ROOT/$native_dir
cross_dir=${CELLJET_AARCH64_BUILD_DIR:-$CELLJET_ROOT/build-aarch64}

need_packages cmake make g++ g++-aarch64-linux-gnu qemu-user googletest

in_process_dirs="core;values;platform;input;worksheet;console;driver;system;faults"
# qemu-user cannot install a seccomp filter for the programs it runs, which
# the test of a refused fchmod needs; it runs natively and under the
# sanitizers.
no_seccomp='|^PosixFileSystemTest\.AReplacementIsOnlyTheOwnersUntilItHasTheOldSettings$'
exclude='^(TmuxTest|Cli|Lifecycle|GuessCommandTest)\.'$no_seccomp
if [[ -r /proc/sys/fs/binfmt_misc/qemu-aarch64 ]] &&
   grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64; then
  echo "aarch64: binfmt_misc runs aarch64 programs through qemu; Cli.*, Lifecycle.* and GuessCommandTest.* included"
  exclude='^TmuxTest\.'$no_seccomp
  export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
fi

cross_build aarch64 aarch64-linux-gnu.cmake "$cross_dir" -DCELLJET_BUILD_TESTS=ON "-DCELLJET_TEST_FOLDERS=$in_process_dirs"

step "aarch64: tests under qemu-aarch64 (left out: $exclude)"
start=$(now)
run_ctest "$cross_dir" -E "$exclude"
echo "aarch64: emulated tests took $(seconds "$start" "$(now)") s"

step "aarch64: cross-check against $native_dir"
start=$(now)
"$CELLJET_ROOT/scripts/cross-check" "$native_dir" "$cross_dir"
echo "aarch64: cross-check took $(seconds "$start" "$(now)") s"
