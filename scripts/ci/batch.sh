#!/usr/bin/env bash
# CI step: the README's local batch form.  GNU parallel converts 1,000 files
# with a --joblog; every file's exit status in the joblog must equal the one
# of a direct run of the same file, and both must leave the same worksheets
# and the same standard-error lines.
#
#   scripts/ci/batch.sh [BUILD_DIR]        (default: build)
#
# Of the 1,000 names, 980 are small text files that convert (10 of them with
# a blank in the name), 10 hold a number too large for a worksheet (error 6,
# exit status 1) and 10 name no file (error 53, exit status 1).  Each name
# goes to the program in double quotes, as the README's form gives it.
# BATCH_KEEP=1 keeps the folder.  Needs: parallel (GNU parallel).
source "$(dirname "$0")/../lib/common.sh"

build=${1:-build}
[[ $build == /* || -d $build || ! -d $CELLJET_ROOT/$build ]] || build=$CELLJET_ROOT/$build
celljet=$(cd "$build" && pwd)/celljet
[[ -x $celljet ]] || fail "$celljet is not built"
need_tools "apt-get install -y parallel" parallel
specs=(L25 L17 L20 N10 C2)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/celljet-batch.XXXXXX")
if [[ ${BATCH_KEEP:-} == 1 ]]; then echo "batch.sh: keeping $tmp"; else trap 'rm -rf "$tmp"' EXIT; fi
mkdir "$tmp/direct" "$tmp/parallel"

step "1,000 files"
python3 - "$tmp/direct" <<'PY'
import os, sys
folder = sys.argv[1]
names = []
for n in range(1000):
    name = ("R %04d.TXT" if n % 100 == 13 else "R%04d.TXT") % n
    names.append(name)
    if n % 100 == 7:
        continue  # no such file
    lines = []
    for k in range(1 + n % 9):
        number = "1E999" if n % 100 == 42 and k == n % 9 else "%.2f" % ((n * 31 + k) % 9973 / 7.0)
        lines.append(("Name%04d-%d" % (n, k)).ljust(25) + ("City%03d" % (n % 700)).ljust(17)
                     + ("Dept-%02d" % (k % 37)).ljust(20) + number.rjust(10))
    with open(os.path.join(folder, name), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))
with open(os.path.join(folder, "..", "names"), "w") as f:
    f.write("".join(name + "\n" for name in names))
PY
cp -pR "$tmp/direct/." "$tmp/parallel/"
ok "$(wc -l <"$tmp/names") names, $(find "$tmp/direct" -type f | wc -l) text files"

step "direct runs"
(
  cd "$tmp/direct"
  while IFS= read -r name; do
    status=0
    "$celljet" "\"$name\"" "${specs[@]}" </dev/null >/dev/null 2>>../direct.err || status=$?
    printf '%s %s\n' "$name" "$status"
  done <../names >../direct.status
)
ok "$(awk '$NF != 0' "$tmp/direct.status" | wc -l) of them failed"

step "parallel --joblog"
status=0
(cd "$tmp/parallel" && parallel --will-cite --joblog ../joblog -j "$(njobs)" \
  "$celljet" '\"{}\"' "${specs[@]}" <../names >/dev/null 2>../parallel.err) || status=$?
# The joblog: a header, then Seq Host Starttime JobRuntime Send Receive
# Exitval Signal Command, one line per job; Seq is the job's place in the
# input.
awk -F '\t' 'NR > 1 { print $1, $7, $8 }' "$tmp/joblog" | sort -n >"$tmp/joblog.fields"
[[ $(wc -l <"$tmp/joblog.fields") -eq 1000 ]] || fail "the joblog lists $(wc -l <"$tmp/joblog.fields") jobs, not 1000"
awk '$3 != 0 { bad = 1 } END { exit bad }' "$tmp/joblog.fields" || fail "a job in the joblog ended by a signal"
paste -d ' ' "$tmp/names" <(awk '{ print $2 }' "$tmp/joblog.fields") >"$tmp/parallel.status"
if ! diff -u "$tmp/direct.status" "$tmp/parallel.status"; then
  fail "the joblog's exit statuses differ from the direct runs'"
fi
failed=$(awk '$NF != 0' "$tmp/direct.status" | wc -l)
[[ $failed -eq 20 ]] || fail "$failed runs failed, 20 were meant to"
[[ $status -eq $failed ]] || fail "parallel ended with status $status, not the $failed failed jobs"
ok "the joblog's 1000 exit statuses equal the direct runs' ($failed failed; parallel's status $status)"

step "the same results"
diff -r "$tmp/direct" "$tmp/parallel" || fail "the worksheets differ between the direct and the parallel runs"
diff <(sort "$tmp/direct.err") <(sort "$tmp/parallel.err") ||
  fail "the standard-error lines differ between the direct and the parallel runs"
ok "$(find "$tmp/parallel" -name '*.WK1' | wc -l) worksheets and $(wc -l <"$tmp/parallel.err") error lines alike"
echo "batch.sh: the parallel batch gives each file the direct run's result"
