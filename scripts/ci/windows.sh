#!/usr/bin/env bash
# CI step: the Windows build under wine.
#
#   scripts/ci/windows.sh [NATIVE_BUILD_DIR]      (default: build)
#
#   1. configures build-windows with cmake/x86_64-w64-mingw32.cmake (Debian's
#      g++-mingw-w64-x86-64, everything linked statically) and GoogleTest
#      built from /usr/src/googletest with the same compiler, and builds it;
#   2. runs its unit and in-process whole-program tests with ctest under
#      wine, through scripts/ci/wine-test (a program that wine ends before
#      it printed anything is started once more and listed).  Left out of
#      the Windows build (by CMake: POSIX_SOURCES in the test folders, and
#      the folders below): the tests of the POSIX back ends and those that
#      start the real program, need a terminal or open the worksheets in
#      Linux programs (readers); the faults folder holds the Win32 back
#      end's own table of failing calls;
#   3. runs the console tests again with a terminal for wine (script(1)
#      gives it one, and wine's console lives on it): the console API back
#      end, the key read and Ctrl-C sent to the run (plain ctest has no
#      console for them, so step 2 leaves them out; a skip anywhere fails);
#   4. runs celljet.exe on wine's console in a tmux window and checks the
#      screen it leaves and the worksheet, and runs it on a worksheet that
#      another process holds open as a run does (hold_worksheet.exe): it must
#      raise 70 and leave the worksheet alone; and on a worksheet that is a
#      symbolic link (made on the Linux side: wine makes none): the link
#      must stay and its target get the new worksheet;
#   5. runs scripts/cross-check against the native build: celljet.exe, each
#      case typed into a batch file run by wine's cmd, must write the same
#      worksheets, standard output, standard error and exit status as the
#      native celljet for every fixture and a generated corpus;
#   6. packs the ZIP with cpack and checks that it holds exactly
#      celljet.exe, wk1dump.exe, README.txt (plain ASCII, CR LF), LICENSE.txt
#      (where the sources have a LICENSE) and the two manual pages as HTML,
#      and that the unpacked celljet.exe runs and gives the Windows help.
#
# Wine runs without a terminal and without a display: in a fresh prefix of
# its own (removed at the end), with its debug channels off, initialised
# once with wineboot before anything runs; every wine step has a time limit.
# Needs (Debian): cmake make g++, WINDOWS_PACKAGES of scripts/lib/common.sh,
# googletest and tmux (and script from bsdutils).
source "$(dirname "$0")/../lib/common.sh"

native_dir=${1:-build}
[[ $native_dir == /* ]] || native_dir=$CELLJET_ROOT/$native_dir
cross_dir=${CELLJET_WINDOWS_BUILD_DIR:-$CELLJET_ROOT/build-windows}

need_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" googletest tmux

windows_dirs="core;values;platform;input;worksheet;console;driver;system;faults"

export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/celljet-wine-XXXXXX")
export WINEPREFIX
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  timeout 60 wineserver -k >/dev/null 2>&1 || true
  timeout 60 wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.retries"
}
trap cleanup EXIT

# ctest runs the test programs through scripts/ci/wine-test, which starts a
# program again once when wine ends it before it printed anything, and
# lists it in $CELLJET_WINE_RETRIES.
cross_build windows x86_64-w64-mingw32.cmake "$cross_dir" -DCELLJET_BUILD_TESTS=ON "-DCELLJET_TEST_FOLDERS=$windows_dirs" \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$CELLJET_ROOT/scripts/ci/wine-test"

step "windows: wine prefix ($WINEPREFIX)"
start=$(now)
timeout 300 wineboot --init </dev/null >/dev/null 2>&1
timeout 120 wineserver -w
# One server for the whole step, kept until the end (cleanup ends it): no
# wine process starts while another's server is shutting down.
wineserver -p || true
echo "windows: wine $(wine --version) ready in $(seconds "$start" "$(now)") s"

step "windows: tests under wine"
start=$(now)
# The console tests need wine's console and run on it below.
CELLJET_WINE_RETRIES=$WINEPREFIX.retries
export CELLJET_WINE_RETRIES
run_ctest "$cross_dir" --timeout 300 -E '^(Win32Console|ConsoleKeys|ConsoleEvents|Win32NamesDbcs)\.'
echo "windows: tests under wine took $(seconds "$start" "$(now)") s"
if [[ -s $CELLJET_WINE_RETRIES ]]; then
  echo "windows: started again (then passed):"
  sed 's/^/  /' "$CELLJET_WINE_RETRIES"
fi
unset CELLJET_WINE_RETRIES

step "windows: the console tests on wine's console"
# on_console BINARY FILTER: the tests run with a terminal, on which wine
# makes its console; every one must pass (none skipped).  A test process
# that a console event ends says nothing more, so the PASSED line is what
# counts, not the exit status alone.
on_console() {
  local log=$cross_dir/$1-on-tty.log try status
  for try in 1 2; do
    status=0
    timeout 300 script -qfec "stty cols 80 rows 25; wine '$cross_dir/$1.exe' --gtest_filter='$2' >'$log' 2>&1" \
      /dev/null </dev/null >/dev/null 2>&1 || status=$?
    # As wine-test does: once more only when wine ended it before it printed anything.
    [[ $status != 0 && $try == 1 && ! -s $log ]] || break
    echo "windows: $1 $2: wine ended it before it printed anything; started once more"
    sleep 1
  done
  if [[ $status != 0 ]] || ! grep -q '^\[  PASSED  \]' "$log" || grep -q -e SKIPPED -e FAILED "$log"; then
    cat "$log"
    echo "windows: $1 $2 did not pass on wine's console" >&2
    exit 1
  fi
  grep '^\[       OK \]' "$log"
}
on_console console_test 'Win32Console.*:ConsoleKeys.*'
on_console system_test 'ConsoleEvents.*'

step "windows: celljet.exe on wine's console"
screen_dir=$(mktemp -d "${TMPDIR:-/tmp}/celljet-wine-screen-XXXXXX")
session=celljet-wine-$$
printf 'Alpha     12.5\r\nBeta      7\r\n' >"$screen_dir/test.txt"
mkdir "$screen_dir/native"
cp "$screen_dir/test.txt" "$screen_dir/native/"
(cd "$screen_dir/native" && "$native_dir/celljet" test.txt L10 N5 >/dev/null 2>&1) || true
tmux -L "$session" new-session -d -x 80 -y 25 \
  "cd '$screen_dir' && timeout 120 wine '$cross_dir/celljet.exe' test.txt L10 N5; echo \$? >status; sleep 600"
for _ in $(seq 1 240); do
  [[ -s $screen_dir/status ]] && break
  sleep 0.5
done
# Wine's console draws on the terminal on its own time: wait until the
# screen shows the run's end (or give up after 60 seconds and report it).
for _ in $(seq 1 120); do
  shown=$(tmux -L "$session" capture-pane -p)
  [[ $(sed -n 14p <<<"$shown") == *"All Done"* ]] && break
  sleep 0.5
done
tmux -L "$session" kill-server || true
row() { sed -n "${1}p" <<<"$shown"; }
problems=()
[[ $(cat "$screen_dir/status" 2>/dev/null) == 0 ]] || problems+=("exit status $(cat "$screen_dir/status" 2>/dev/null)")
[[ $(row 1) == "CELLJET     Version 1.1     July 15, 1989" ]] || problems+=("row 1: $(row 1)")
[[ $(row 10) == "$(printf '%22s' '')Writing Row Number  2  of TEST.WK1" ]] || problems+=("row 10: $(row 10)")
[[ $(row 14) == "$(printf '%34s' '')All Done" ]] || problems+=("row 14: $(row 14)")
cmp -s "$screen_dir/TEST.WK1" "$screen_dir/native/TEST.WK1" || problems+=("the worksheet differs from the native one")
if [[ ${#problems[@]} -gt 0 ]]; then
  printf '%s\n' "$shown"
  printf 'windows: %s\n' "${problems[@]}" >&2
  exit 1
fi
rm -rf "$screen_dir"
echo "windows: title on row 1, progress line on row 10, All Done on row 14, the native worksheet"

step "windows: a second run on a worksheet that another process holds"
# hold_worksheet opens T.WK1 as a run does and keeps it until its standard
# input (a FIFO whose writer this script holds) ends.
held_dir=$(mktemp -d "${TMPDIR:-/tmp}/celljet-wine-held-XXXXXX")
printf 'the first run'"'"'s worksheet' >"$held_dir/T.WK1"
printf 'abc  \r\n' >"$held_dir/T.TXT"
mkfifo "$held_dir/hold"
exec 7<>"$held_dir/hold"
(cd "$held_dir" && exec timeout 300 wine "$cross_dir/hold_worksheet.exe" T.WK1 <hold >held.out 2>held.err 7>&-) &
holder=$!
for _ in $(seq 1 240); do
  grep -q held "$held_dir/held.out" 2>/dev/null && break
  sleep 0.5
done
grep -q held "$held_dir/held.out" || { cat "$held_dir/held.err"; echo "windows: hold_worksheet did not start" >&2; exit 1; }
second=0
(cd "$held_dir" && timeout 120 wine "$cross_dir/celljet.exe" t.txt L5 </dev/null >second.out 2>second.err) || second=$?
exec 7>&-
wait "$holder" || { echo "windows: hold_worksheet ended with status $?" >&2; exit 1; }
problems=()
[[ $second == 1 ]] || problems+=("the second run's exit status is $second, not 1")
[[ $(cat "$held_dir/second.err") == "celljet: T.WK1: Permission denied (error 70)" ]] ||
  problems+=("the second run's standard error: $(cat "$held_dir/second.err")")
[[ $(cat "$held_dir/T.WK1") == "the first run's worksheet" ]] || problems+=("the held worksheet changed")
leftover=$(cd "$held_dir" && ls -A | grep -v -x -e T.WK1 -e T.TXT -e hold -e held.out -e held.err -e second.out -e second.err || true)
[[ -z $leftover ]] || problems+=("files left behind: $leftover")
# Once the worksheet is let go, the same command converts.
third=0
(cd "$held_dir" && timeout 120 wine "$cross_dir/celljet.exe" t.txt L5 </dev/null >/dev/null 2>&1) || third=$?
[[ $third == 0 ]] || problems+=("the run after the holder ended has status $third")
if [[ ${#problems[@]} -gt 0 ]]; then
  printf 'windows: %s\n' "${problems[@]}" >&2
  exit 1
fi
rm -rf "$held_dir"
echo "windows: the second run raised 70 and left the held worksheet as it was; once let go, it converts"

step "windows: a worksheet that is a symbolic link"
# Wine shows a Linux symbolic link to the program as the file it leads to,
# as Windows shows one of its own.
link_dir=$(mktemp -d "${TMPDIR:-/tmp}/celljet-wine-link-XXXXXX")
mkdir "$link_dir/sheets" "$link_dir/native"
printf 'the old worksheet' >"$link_dir/sheets/REAL.WK1"
ln -s sheets/REAL.WK1 "$link_dir/L.WK1"
printf 'Alpha     12.5\r\nBeta      7\r\n' | tee "$link_dir/L.TXT" >"$link_dir/native/L.TXT"
(cd "$link_dir/native" && "$native_dir/celljet" L.TXT L10 N5 </dev/null >/dev/null 2>&1) || true
status=0
(cd "$link_dir" && timeout 120 wine "$cross_dir/celljet.exe" l.txt L10 N5 </dev/null >/dev/null 2>&1) || status=$?
problems=()
[[ $status == 0 ]] || problems+=("exit status $status")
[[ -L $link_dir/L.WK1 && $(readlink "$link_dir/L.WK1") == sheets/REAL.WK1 ]] || problems+=("L.WK1 is no longer the link")
cmp -s "$link_dir/sheets/REAL.WK1" "$link_dir/native/L.WK1" || problems+=("the link's target is not the new worksheet")
leftover=$(cd "$link_dir" && find . -name '.*.WK1.*' | tr '\n' ' ')
[[ -z $leftover ]] || problems+=("files left behind: $leftover")
if [[ ${#problems[@]} -gt 0 ]]; then
  printf 'windows: %s\n' "${problems[@]}" >&2
  exit 1
fi
rm -rf "$link_dir"
echo "windows: the link stays a link, its target holds the native worksheet"

step "windows: names and callers"
# The batch recipe of the manuals (doc/windows/convert-all.bat) under wine's
# cmd, on names that % ^ ! & ( ) and blanks would break; one of them fails
# (its worksheet is read-only) and must be named without running its name.
names_dir=$(mktemp -d "${TMPDIR:-/tmp}/celljet-wine-names-XXXXXX")
mkdir "$names_dir/exports"
cp "$CELLJET_ROOT/doc/windows/convert-all.bat" "$cross_dir/celljet.exe" "$names_dir/"
line=$(printf '%-25s%-17s%-20s%10s\r\n' 'Blue ink pens' 'Stationery' 'Warehouse 4' '1234.50')
good=('100%.txt' 'Sales 50%.txt' '50%x%.txt' 'report (2).txt' 'a^b.txt' 'wow!.txt' 'my file.txt' '%CD%.txt')
bad='x & del victim.wk1 & y.txt'
for name in "${good[@]}" "$bad"; do printf '%s' "$line" >"$names_dir/exports/$name"; done
printf 'victim' >"$names_dir/victim.wk1"
printf 'old' >"$names_dir/exports/X & DEL VICTIM.WK1 & Y.WK1"
chmod 444 "$names_dir/exports/X & DEL VICTIM.WK1 & Y.WK1"
batch=0
(cd "$names_dir" && timeout 120 wine cmd /c convert-all.bat </dev/null >batch.out 2>batch.err) || batch=$?
problems=()
[[ $batch == 1 ]] || problems+=("the batch's exit status is $batch, not 1")
[[ $(cat "$names_dir/victim.wk1") == victim ]] || problems+=("victim.wk1 was touched")
for name in "${good[@]}"; do
  sheet=$(tr 'a-z' 'A-Z' <<<"${name%.*}").WK1
  [[ -s $names_dir/exports/$sheet ]] || problems+=("$name gave no $sheet")
done
reported=$(tr -d '\r' <"$names_dir/batch.err" | grep -v '^celljet: ')
[[ $reported == "\"exports\\$bad\" was not converted" ]] || problems+=("the batch reported: $reported")
# The recipe stands in README.txt and README.md as the file has it.
while IFS= read -r recipe_line; do
  recipe_line=${recipe_line%$'\r'}
  grep -qF -- "$recipe_line" "$CELLJET_ROOT/doc/windows/README.txt" || problems+=("README.txt lacks: $recipe_line")
  grep -qF -- "$recipe_line" "$CELLJET_ROOT/README.md" || problems+=("README.md lacks: $recipe_line")
done <"$CELLJET_ROOT/doc/windows/convert-all.bat"
# --version in CR LF lines, and a write that fails is exit 1 with the reason.
version_bytes=$(cd "$names_dir" && timeout 120 wine celljet.exe --version </dev/null | od -An -c | tr -s ' ')
[[ $version_bytes == *'\r \n'* ]] || problems+=("--version does not end with CR LF: $version_bytes")
full=0
(cd "$names_dir" && timeout 120 wine celljet.exe --version </dev/null >/dev/full 2>full.err) || full=$?
[[ $full == 1 && $(cat "$names_dir/full.err") == "celljet: write error: "* ]] ||
  problems+=("--version to a full device: status $full, $(cat "$names_dir/full.err")")
# A format as Python's subprocess, .NET's ArgumentList and Node pass it.
printf 'Alpha     12.5\r\n' >"$names_dir/t.txt"
printf '@celljet t.txt L10 N5 \\"C2\\" <NUL >NUL\r\n' >"$names_dir/format.bat"
(cd "$names_dir" && timeout 120 wine cmd /c format.bat </dev/null >/dev/null 2>format.err) || true
[[ $(tr -d '\r' <"$names_dir/format.err") == 'celljet: warning: \"C2\" after N5 sets no format; type the code in double quotes: N5 "C2"' ]] ||
  problems+=("the format warning: $(cat "$names_dir/format.err")")
if [[ ${#problems[@]} -gt 0 ]]; then
  printf 'windows: %s\n' "${problems[@]}" >&2
  exit 1
fi
rm -rf "$names_dir"
echo "windows: the batch recipe took every name and named the failing one; --version in CR LF, 1 on a full device; the format warning"

step "windows: names on code page 932"
# Wine takes its code pages from LC_ALL; the locale is compiled into a
# folder of its own (Debian's locales has its sources).
locale_dir=$(mktemp -d "${TMPDIR:-/tmp}/celljet-locale-XXXXXX")
localedef -i ja_JP -f UTF-8 "$locale_dir/ja_JP.UTF-8" >/dev/null 2>&1 || true
log=$cross_dir/dbcs.log
LOCPATH=$locale_dir LC_ALL=ja_JP.UTF-8 timeout 300 wine "$cross_dir/driver_test.exe" --gtest_filter='Win32NamesDbcs.*' \
  </dev/null >"$log" 2>&1 || true
rm -rf "$locale_dir"
if ! grep -q '^\[  PASSED  \] 1 test' "$log" || grep -q -e SKIPPED -e FAILED "$log"; then
  cat "$log"
  echo "windows: the code page 932 names did not pass" >&2
  exit 1
fi
echo "windows: code page 932: a to z inside two-byte characters keep their case"

step "windows: cross-check against $native_dir"
start=$(now)
"$CELLJET_ROOT/scripts/cross-check" "$native_dir" "$cross_dir"
echo "windows: cross-check took $(seconds "$start" "$(now)") s"

step "windows: the ZIP"
(cd "$cross_dir" && rm -f celljet-*-windows-x64.zip && cpack >/dev/null)
zip=$(ls "$cross_dir"/celljet-*-windows-x64.zip)
top=$(basename "$zip" .zip)
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
license=
[[ ! -f $CELLJET_ROOT/LICENSE ]] || license="$top/LICENSE.txt "
wanted="$license$top/README.txt $top/celljet.exe $top/celljet.html $top/wk1dump.exe $top/wk1dump.html "
[[ $listed == "$wanted" ]] || { echo "windows: the ZIP holds: $listed; wanted: $wanted" >&2; exit 1; }
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/celljet-zip-XXXXXX")
unzip -q "$zip" -d "$unpacked"
readme=$unpacked/$top/README.txt
for text in "$readme" "$unpacked/$top/LICENSE.txt"; do
  [[ -f $text ]] || continue
  if [[ $(grep -c $'\r$' "$text") -ne $(wc -l <"$text") ]]; then
    echo "windows: ${text##*/} has not CR LF line ends throughout" >&2
    exit 1
  fi
done
# `type README.txt` shows it right in any console code page: ASCII only.
if LC_ALL=C grep -n '[^[:print:][:space:]]' "$readme" >&2; then
  echo "windows: README.txt holds bytes beyond ASCII (above)" >&2
  exit 1
fi
grep -qi '<html' "$unpacked/$top/celljet.html" || { echo "windows: celljet.html is no HTML" >&2; exit 1; }
# The examples keep their columns: the page stands in a <pre>.
grep -q '<pre>' "$unpacked/$top/celljet.html" && grep -q 'A    L25       characters 1-25' "$unpacked/$top/celljet.html" ||
  { echo "windows: celljet.html does not keep the examples' columns" >&2; exit 1; }
version=$(cd "$unpacked" && timeout 120 wine "$top/celljet.exe" --version </dev/null | tr -d '\r')
wanted_version="celljet $(sed -n 's/^project(celljet VERSION \([0-9.]*\).*/\1/p' "$CELLJET_ROOT/CMakeLists.txt")"
[[ $version == "$wanted_version" ]] || { echo "windows: the unpacked celljet.exe says: $version" >&2; exit 1; }
# Its help speaks of Windows: the quotes are typed, the documents are beside it.
help=$(cd "$unpacked" && timeout 120 wine "$top/celljet.exe" --help </dev/null)
if [[ $help != *'--%'* || $help != *celljet.html* || $help == *'man celljet'* ]] ||
  [[ $(grep -c $'\r$' <<<"$help") -ne $(wc -l <<<"$help") ]]; then
  printf '%s\n' "$help" >&2
  echo "windows: celljet.exe --help is not the Windows help in CR LF lines" >&2
  exit 1
fi
# wk1dump.exe shows a worksheet as the native wk1dump does (in CR LF lines).
printf 'Alpha     12.5\r\nBeta      -7\r\n' >"$unpacked/T.TXT"
(cd "$unpacked" && "$native_dir/celljet" T.TXT L10 N5 >/dev/null 2>&1) || true
dump=$(cd "$unpacked" && timeout 120 wine "$top/wk1dump.exe" T.WK1 </dev/null | tr -d '\r')
[[ -n $dump && $dump == "$("$native_dir/wk1dump" "$unpacked/T.WK1")" ]] ||
  { echo "windows: wk1dump.exe shows: $dump" >&2; exit 1; }
rm -rf "$unpacked"
echo "windows: $(basename "$zip"): $listed($version; wk1dump.exe shows what wk1dump shows)"
