#!/usr/bin/env bash
# The worksheet's lifecycle on the real program, at every system call of a
# run: the run is traced once, then run again and again under strace, each
# time stopped or failed at the next call of that trace.  For each way a
# worksheet is written:
#
#   new        no worksheet under the name yet
#   replace    a worksheet with its own settings (group, mode, access list)
#              that the new one replaces by a rename
#   links      a worksheet with a second name (ln T.WK1 OTHER.WK1): written
#              over, so that both names see the new worksheet
#   other      as links, the next run (below) through the other name
#              (signals only: a journal stays only when a run is killed)
#   settings   a worksheet of root's (mode 0666, in a directory anyone may
#              write to) converted by nobody: a replacement could not keep
#              root as its owner, so it is written over too
#
# After each run every name of the worksheet holds exactly the old bytes or
# the new (cmp against copies), keeps its owner, group, mode and access list,
# and both names stay one file; a temporary file or journal left is no more
# open than the worksheet (mode bits, named entries of its access list).
# One exception: a run killed (SIGKILL) while it writes over the old file
# may leave it mixed, as long as a journal (.T.WK1. and six characters,
# starting with "celljet" 1Ah) is there.  Then the next run on the
# worksheet must put the old bytes back first: that run is a conversion
# that fails at line 5 (exit status 1), so the names must hold the old
# bytes after it, and no .T.WK1.* file may be left (through the other name:
# no journal, which a later run on T.WK1 would play back over whatever the
# file holds by then).  A run that ended with status 0 left the new
# worksheet, and the next run keeps it.  (For a new name the next run is
# the conversion itself, which must end well.)
#
# Modes (the third argument; both when it is missing):
#   signals  SIGKILL, then SIGTERM, at each call
#   errors   EIO, ENOSPC and EINTR returned by each call; besides the rules
#            above, a run that ends with status 0 leaves the new worksheet
#            and any other leaves the old one (for a new name: none, or the
#            rows before a failed read of the text file)
#
# strace counts the calls of each system call separately ("when=N" of
# inject=all stops the Nth call of whichever system call first reaches N,
# which misses most of the run), so the Nth call of the trace, say the 3rd
# pwrite64, is reached with inject=pwrite64:...:when=3.  The first call, the
# execve that starts the program, cannot be stopped by strace and is left
# out.  SWEEP_STRIDE=K takes every Kth call only (default 1: every call);
# SWEEP_WAYS="links settings" only those ways.
#
# Needs root (chown, and runs as nobody through setpriv), strace, setpriv and
# the acl tools; exits 77 (skipped) without them.
#
#   crash_sweep_test.sh CELLJET WK1DUMP [signals|errors]
set -u
celljet=$1
wk1dump=$2
modes=${3:-signals errors}
stride=${SWEEP_STRIDE:-1}
ways=${SWEEP_WAYS:-new replace links other settings}
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in strace setpriv setfacl getfacl; do
  command -v $tool >/dev/null || skip "needs $tool"
done
id nobody >/dev/null 2>&1 && getent group nogroup >/dev/null || skip "needs the user nobody and the group nogroup"
# LeakSanitizer cannot run under a tracer (a sanitizer build of the program).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

work=$(mktemp -d "${TMPDIR:-/tmp}/celljet-sweep.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
"${as_nobody[@]}" test -x "$work" || skip "nobody cannot reach $work"

source "$(dirname "$0")/write_over_texts.sh"
cp "$work/make/T.WK1" "$work/new.wk1"
cp "$work/make/SHORT.WK1" "$work/short.wk1"
cp "$work/make/LONG.WK1" "$work/long.wk1"
(cd "$work/make" && "$celljet" T.TXT "${conversion[@]}" </dev/null >/dev/null) && cmp -s "$work/make/T.WK1" "$work/new.wk1" ||
  { echo "two conversions of T.TXT differ: no fixed new worksheet to compare with"; exit 1; }
cp "$work/T.BAD" "$work/make/T.BAD"
(cd "$work/make" && "$celljet" T.BAD "${conversion[@]}" </dev/null >/dev/null 2>&1)
[ $? -eq 1 ] && cmp -s "$work/make/T.WK1" "$work/new.wk1" ||
  { echo "T.BAD does not fail with status 1 leaving the old worksheet"; exit 1; }

d=$work/d
mkdir "$d"
cp "$work/T.TXT" "$work/T.BAD" "$d/"
cp "$work/T.BAD" "$d/OTHER.BAD"
chmod 644 "$d/T.TXT" "$d/T.BAD" "$d/OTHER.BAD"

# The worksheet's names and old bytes for each way, and who runs.
names_of() { case $1 in links | other) echo "T.WK1 OTHER.WK1" ;; *) echo T.WK1 ;; esac; }
old_of() {
  case $1 in
    new) echo "" ;;
    replace | links | other) echo "$work/short.wk1" ;;
    settings) echo "$work/long.wk1" ;;
  esac
}
prepare() {  # prepare WAY: the directory as the run finds it
  rm -f "$d"/T.WK1 "$d"/OTHER.WK1 "$d"/.T.WK1.*
  case $1 in
    new)
      chmod 755 "$d" ;;
    replace)
      chmod 755 "$d"
      cp "$work/short.wk1" "$d/T.WK1"
      chgrp nogroup "$d/T.WK1"
      chmod 640 "$d/T.WK1"
      setfacl -m u:nobody:r "$d/T.WK1" ;;
    links | other)
      chmod 755 "$d"
      cp "$work/short.wk1" "$d/T.WK1"
      ln "$d/T.WK1" "$d/OTHER.WK1" ;;
    settings)
      chmod 777 "$d"
      cp "$work/long.wk1" "$d/T.WK1"
      chmod 666 "$d/T.WK1" ;;
  esac
}
runner() { if [ "$1" = settings ]; then echo "${as_nobody[*]}"; fi; }

# settings_of NAME: owner, group, mode, link count and access list.
settings_of() {
  [ -e "$d/$1" ] || { echo none; return; }
  echo "$(stat -c '%u %g %a %h' "$d/$1") $(getfacl -cnp "$d/$1" 2>/dev/null | tr '\n' ' ')"
}
# state_of NAME OLD: old, new, none or mixed.
state_of() {
  local f=$d/$1
  if [ ! -e "$f" ]; then echo none
  elif cmp -s "$f" "$work/new.wk1"; then echo new
  elif [ -n "$2" ] && cmp -s "$f" "$2"; then echo old
  else echo mixed
  fi
}
# The program's own files beside the worksheet, and whether one is a journal.
leftovers() { (cd "$d" && for f in .T.WK1.*; do [ -e "$f" ] && printf '%s ' "$f"; done); }
journal_there() {
  local f magic
  for f in "$d"/.T.WK1.*; do
    [ -f "$f" ] || continue
    IFS= LC_ALL=C read -r -N 8 magic <"$f" 2>/dev/null
    [ "$magic" = $'celljet\x1a' ] && return 0
  done
  return 1
}

# rows_before_error FILE: FILE is a worksheet whose records are the first
# ones of the new worksheet.
"$wk1dump" "$work/new.wk1" | head -n -2 >"$work/new.dump"
rows_before_error() {
  local dump
  dump=$("$wk1dump" "$1" 2>/dev/null) || return 1
  dump=$(printf '%s\n' "$dump" | head -n -2)
  [ -n "$dump" ] && [ "$dump" = "$(head -n "$(printf '%s\n' "$dump" | wc -l)" "$work/new.dump")" ]
}

# more_open SETTINGS: the files of the program beside the worksheet that
# are more open than SETTINGS (a worksheet's, from settings_of) allow: a
# permission bit or a named entry of the access list it does not have.
more_open() {
  local f mode entry sheet_mode=${1#* * } acl=" ${1#* * * * } " open=""
  sheet_mode=${sheet_mode%% *}
  for f in "$d"/.T.WK1.*; do
    [ -f "$f" ] || continue
    mode=$(stat -c %a "$f")
    if [ $((8#$mode & ~8#$sheet_mode)) -ne 0 ]; then open+="${f##*/} ($mode) "; continue; fi
    for entry in $(getfacl -cnpE "$f" 2>/dev/null | grep -E '^(user|group):[0-9]'); do
      [ "$acl" != "${acl/ $entry /}" ] || { open+="${f##*/} ($entry) "; break; }
    done
  done
  echo "$open"
}

# convert WAY TEXT [STRACE_ARG...]: a run in the directory, its status.
convert() {
  local way=$1 text=$2
  shift 2
  local -a who
  read -r -a who <<<"$(runner "$way")"
  # (The shell's own note of a killed run is kept off the output too.)  An
  # undisturbed run's standard error is passed on.
  if [ $# -gt 0 ]; then
    (cd "$d" && "${who[@]}" strace -f -o /dev/null "$@" "$celljet" "$text" "${conversion[@]}" </dev/null >/dev/null 2>&1) 2>/dev/null
  else
    (cd "$d" && exec "${who[@]}" "$celljet" "$text" "${conversion[@]}" </dev/null >/dev/null)
  fi
}

declare -A runs whole mixed faults
fault_lines=0
total_faults=0
fault() {  # fault KEY MESSAGE
  faults[$1]=$((${faults[$1]:-0} + 1))
  total_faults=$((total_faults + 1))
  if [ $fault_lines -lt 60 ]; then
    echo "FAULT: $2"
    fault_lines=$((fault_lines + 1))
  fi
}

# The calls of an undisturbed run, one "NAME NTH" a line (the NTH call of
# NAME), and the descriptor of the text file for telling its reads apart.
trace_of() {  # trace_of WAY OUT
  local way=$1 out=$2
  local -a who
  read -r -a who <<<"$(runner "$way")"
  prepare "$way"
  : >"$work/trace"
  chmod 666 "$work/trace"
  (cd "$d" && "${who[@]}" strace -f -o "$work/trace" "$celljet" T.TXT "${conversion[@]}" </dev/null >/dev/null 2>&1) ||
    { echo "$way: the undisturbed run failed"; exit 1; }
  [ "$(state_of T.WK1 "")" = new ] || { echo "$way: the undisturbed run did not write the new worksheet"; exit 1; }
  sed -n 's/^[0-9]\+ \+\([a-z_0-9]\+\)(\(.*\)$/\1 \2/p' "$work/trace" |
    awk '{ name = $1; $1 = ""; n[name]++; print name, n[name] $0 }' >"$out"
  # Each way is the one it is meant to be: a rename for a new name and a
  # replacement, a journal for a write over.
  case $way in
    new | replace) grep -q '^renameat' "$out" || { echo "$way: the run renamed nothing"; exit 1; } ;;
    *) grep -q 'celljet\\32' "$work/trace" || { echo "$way: the run wrote no journal"; exit 1; } ;;
  esac
}

# sweep WAY MODE INJECTION LABEL: one run stopped or failed at each call.
sweep() {
  local way=$1 mode=$2 injection=$3 label=$4
  local key="$way $label" old names name call nth args position=0 status before after state states
  local text_fd status0
  # text_read CALL ARGS: the call is a read of the text file.
  text_read() { [ "$1" = read ] && [ -n "$text_fd" ] && [ "$2" != "${2#"$text_fd",}" ]; }
  old=$(old_of "$way")
  names=$(names_of "$way")
  trace_of "$way" "$work/calls"
  text_fd=$(sed -n 's/^openat [0-9]* AT_FDCWD, "T.TXT".*= \([0-9]\+\)$/\1/p' "$work/calls" | head -1)
  prepare "$way"
  local -A expected
  for name in $names; do expected[$name]=$(settings_of "$name"); done
  [ "$way" = new ] && expected[T.WK1]=$(prepare new; convert new T.TXT; settings_of T.WK1)
  runs[$key]=0 whole[$key]=0 mixed[$key]=0 faults[$key]=0
  while read -r -u 3 call nth args; do
    position=$((position + 1))
    [ $position -eq 1 ] && continue                 # the execve that starts it
    [ $(((position - 2) % stride)) -eq 0 ] || continue
    prepare "$way"
    convert "$way" T.TXT -e "inject=$call:$injection:when=$nth"
    status=$?
    status0=$status
    runs[$key]=$((runs[$key] + 1))
    local where="$way, $label at call $position ($call #$nth), exit $status"
    if [ "$injection" = signal=SIGKILL ] && [ $status -ne 137 ]; then
      fault "$key" "$where: the run was not killed (the trace is not the run's)"
    fi
    states=""
    local journal=no
    journal_there && journal=yes
    for name in $names; do
      state=$(state_of "$name" "$old")
      # A new name after a failed read of the text file: the rows before it,
      # as the manual says, a worksheet the viewer reads whose records are
      # the new worksheet's first ones.
      if [ "$state" = mixed ] && [ "$way" = new ] && [ $status -ne 0 ] && text_read "$call" "$args" &&
         rows_before_error "$d/$name"; then
        state=rows
      fi
      states+="$name=$state "
      if [ "$state" != none ]; then
        after=$(settings_of "$name")
        [ "$after" = "${expected[$name]}" ] || fault "$key" "$where: $name's settings are now '$after', were '${expected[$name]}'"
      fi
    done
    if [ "$(names_of "$way")" != T.WK1 ] && [ "$(stat -c %i "$d/T.WK1")" != "$(stat -c %i "$d/OTHER.WK1")" ]; then
      fault "$key" "$where: the two names are no longer one file ($states)"
    fi
    local open
    open=$(more_open "${expected[T.WK1]}")
    [ -z "$open" ] || fault "$key" "$where: more open than the worksheet (${expected[T.WK1]}): $open"
    local wasmixed=0
    case "$states" in *mixed*) wasmixed=1 ;; esac
    if [ $wasmixed -eq 1 ]; then
      if [ "$injection" = signal=SIGKILL ] && [ $journal = yes ]; then
        mixed[$key]=$((mixed[$key] + 1))
      else
        fault "$key" "$where: mixed with no journal to restore it ($states; left: $(leftovers))"
      fi
    else
      whole[$key]=$((whole[$key] + 1))
    fi
    if [ $status -eq 0 ]; then
      case "$states" in *old* | *none* | *rows*) fault "$key" "$where: exit 0 without the new worksheet ($states)" ;; esac
    elif [ $mode = errors ]; then
      if [ -n "$old" ]; then
        case "$states" in *new*) fault "$key" "$where: a failed run replaced the old worksheet ($states)" ;; esac
      elif ! text_read "$call" "$args"; then
        case "$states" in *new*) fault "$key" "$where: a failed run committed a new worksheet ($states)" ;; esac
      fi
    fi
    # The next run: it plays back a journal, removes the leftovers and, for a
    # name that held a worksheet, fails and keeps it.
    if [ -n "$old" ]; then
      # It stops at line 5 of its text, not at the worksheet.
      local said bad=T.BAD
      [ "$way" = other ] && bad=OTHER.BAD
      said=$(convert "$way" $bad 2>&1 | cat -v; exit "${PIPESTATUS[0]}")
      status=$?
      [ $status -eq 1 ] && [ "$said" = "celljet: $bad:5: Illegal function call (error 5)" ] ||
        fault "$key" "$where: the next run ($bad) ended with $status: $said"
    else
      convert "$way" T.TXT 2>/dev/null
      status=$?
      [ $status -eq 0 ] || fault "$key" "$where: the next run ended with $status, not 0"
    fi
    local nextstates=""
    for name in $names; do
      state=$(state_of "$name" "$old")
      nextstates+="$name=$state "
      after=$(settings_of "$name")
      [ "$after" = "${expected[$name]}" ] || fault "$key" "$where: after the next run $name's settings are '$after', were '${expected[$name]}'"
    done
    case "$nextstates" in
      *mixed* | *none*) fault "$key" "$where: after the next run $nextstates(before it: $states)" ;;
    esac
    if [ $wasmixed -eq 1 ] && [ -n "$old" ]; then
      case "$nextstates" in *new*) fault "$key" "$where: the next run did not put the old bytes back ($nextstates)" ;; esac
    fi
    # A run that ended well committed the new worksheet: no later run takes
    # it back.
    if [ $status0 -eq 0 ] && [ "$nextstates" != "$states" ]; then
      fault "$key" "$where: the run ended well, the next one took its worksheet back ($states-> $nextstates)"
    fi
    if [ $wasmixed -eq 0 ] && [ -n "$old" ] && [ $journal = no ] && [ "$nextstates" != "$states" ]; then
      fault "$key" "$where: the failed next run changed the worksheet ($states-> $nextstates)"
    fi
    if [ "$way" = other ]; then
      ! journal_there || fault "$key" "$where: a journal is left after the next run through OTHER.WK1 ($nextstates; left: $(leftovers))"
    else
      [ -z "$(leftovers)" ] || fault "$key" "$where: left after the next run: $(leftovers)"
    fi
  done 3<"$work/calls"
}

start=$SECONDS
order=()
for mode in $modes; do
  case $mode in
    signals) injections=("signal=SIGKILL SIGKILL" "signal=SIGTERM SIGTERM") ;;
    errors) injections=("error=EIO EIO" "error=ENOSPC ENOSPC" "error=EINTR EINTR") ;;
    *) echo "unknown mode $mode"; exit 2 ;;
  esac
  for way in $ways; do
    [ "$way" = other ] && [ $mode != signals ] && continue
    for pair in "${injections[@]}"; do
      sweep "$way" "$mode" "${pair% *}" "${pair#* }"
      order+=("$way ${pair#* }")
    done
  done
done

echo
[ "$stride" -eq 1 ] || echo "every ${stride}th call only (SWEEP_STRIDE=$stride)"
printf '%-10s %-8s %6s %6s %16s %7s\n' way fault runs whole "mixed, journal" faults
for key in "${order[@]}"; do
  printf '%-10s %-8s %6s %6s %16s %7s\n' ${key} "${runs[$key]}" "${whole[$key]}" "${mixed[$key]}" "${faults[$key]}"
done
echo "($((SECONDS - start)) s; \"mixed, journal\": killed while writing over, restored by the next run)"
[ $total_faults -eq 0 ] || { echo "$total_faults faults"; exit 1; }
