#!/usr/bin/env bash
# A power loss while the new worksheet is written over the old file, and
# right after such a run, on loop-mounted ext4, XFS and btrfs.  Two ways
# write over the old file:
#
#   links      the sheet has a second name (ln T.WK1 OTHER.WK1)
#   settings   a sheet of root's (mode 0666, in a directory anyone may write
#              to) converted by nobody, whose replacement could not keep
#              root as its owner
#
# The run is traced once on each file system; then, for a few of its calls
# (the first, a middle and the last write of new bytes over the old file,
# its cut to length and its sync, the journal's removal), a run is held
# under strace at that call, the file system is shut down without flushing
# anything (xfs_io -x -c shutdown, as xfstests simulates a power loss) and
# mounted again; once as the cache left it, once after what the run had
# written over the old file was written back (sync T.WK1), as the cache may
# do at any time.  Each name must then hold the old bytes or the new, or old
# and new mixed while a whole journal (.T.WK1. and six characters, starting
# with "celljet" 1Ah) is there; after the next run (a conversion that fails
# at line 5, exit status 1) each name holds the old bytes or the new, the
# old where they were mixed, and no .T.WK1.* file is left.  A run that ended
# with status 0 before the power loss leaves the new worksheet, before and
# after the next run.
#
# Last, once on each file system, the power goes during the write over a
# sheet with two names, and the file system comes back with another device
# number.
#
# Needs root, loop devices, xfs_io, strace and setpriv; a file system whose
# mkfs is missing (xfsprogs, btrfs-progs) is left out; exits 77 (skipped)
# when none is left.
#
#   power_loss_write_over_test.sh CELLJET
set -u
celljet=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in xfs_io strace setpriv; do
  command -v $tool >/dev/null || skip "needs $tool"
done
id nobody >/dev/null 2>&1 && getent group nogroup >/dev/null || skip "needs the user nobody and the group nogroup"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

work=$(mktemp -d "${TMPDIR:-/tmp}/celljet-power-over.XXXXXX")
mnt=$work/mnt
held=""
loop=""      # the loop device the image is mounted from
spare=""     # a second one, for the mount on another device
cleanup() {
  [ -z "$held" ] || kill -KILL $held 2>/dev/null
  wait 2>/dev/null
  umount "$mnt" 2>/dev/null
  umount "$work/hold" 2>/dev/null
  [ -z "$spare" ] || losetup -d "$spare" 2>/dev/null
  [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir "$mnt"
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
"${as_nobody[@]}" test -x "$work" || skip "nobody cannot reach $work"

source "$(dirname "$0")/write_over_texts.sh"
new=$work/make/T.WK1

d=$mnt/d
names_of() { if [ "$1" = links ]; then echo "T.WK1 OTHER.WK1"; else echo T.WK1; fi; }
old_of() { if [ "$1" = links ]; then echo "$work/make/SHORT.WK1"; else echo "$work/make/LONG.WK1"; fi; }
prepare() {  # prepare WAY: the sheet as the run finds it, on the disk
  rm -f "$d"/T.WK1 "$d"/OTHER.WK1 "$d"/.T.WK1.*
  cp "$(old_of "$1")" "$d/T.WK1"
  if [ "$1" = links ]; then
    chmod 755 "$d"
    ln "$d/T.WK1" "$d/OTHER.WK1"
  else
    chmod 777 "$d"
    chmod 666 "$d/T.WK1"
  fi
  sync
}
who_of() { if [ "$1" = settings ]; then echo "${as_nobody[*]}"; fi; }
state_of() {  # state_of NAME WAY: old, new, none or mixed
  local f=$d/$1
  if [ ! -e "$f" ]; then echo none
  elif cmp -s "$f" "$new"; then echo new
  elif cmp -s "$f" "$(old_of "$2")"; then echo old
  else echo mixed
  fi
}
states_of() { local name s=""; for name in $(names_of "$1"); do s+="$name=$(state_of "$name" "$1") "; done; echo "$s"; }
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
# The same loop device each time: the file system keeps its device number.
unmount() {
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    umount "$mnt" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "$fs: cannot unmount $mnt"
  return 1
}
remount() { unmount && mount "$loop" "$mnt"; }

# The calls of one undisturbed run, "NAME NTH ARGS" a line, and from them
# the points to cut the power at: the write over the old file's descriptor
# after the journal's header, its cut and sync, the journal's removal.
points_of() {  # points_of WAY
  local -a who
  read -r -a who <<<"$(who_of "$1")"
  prepare "$1"
  : >"$work/trace"
  chmod 666 "$work/trace"
  (cd "$d" && "${who[@]}" strace -f -o "$work/trace" "$celljet" T.TXT "${conversion[@]}" </dev/null >/dev/null 2>&1) ||
    { echo "$fs $1: the undisturbed run failed"; exit 1; }
  sed -n 's/^[0-9]\+ \+\([a-z_0-9]\+\)(\(.*\)$/\1 \2/p' "$work/trace" |
    awk '{ name = $1; $1 = ""; n[name]++; print name, n[name] $0 }' >"$work/calls"
  awk '
    $1 == "openat" && oldfd == "" && $0 ~ /AT_FDCWD, "T.WK1", O_RDWR/ { oldfd = $NF }
    $1 == "pwrite64" && $0 ~ /celljet\\32/ { header = 1; next }
    !header { next }
    $1 == "pwrite64" && $3 == oldfd "," { writes[++w] = $1 " " $2 }
    ($1 == "ftruncate" || $1 == "fdatasync") && $3 == oldfd "," { print $1, $2 }
    ($1 == "ftruncate" || $1 == "fdatasync") && $3 == oldfd ")" { print $1, $2 }
    $1 == "unlinkat" && !unlinked { unlinked = 1; print $1, $2 }
    END { if (w > 0) { print writes[1]; if (w > 2) print writes[int((w + 1) / 2)]; if (w > 1) print writes[w] } }
  ' "$work/calls" | sort -u
}

# A run held at the NTH call of NAME: the power goes while it waits there.
# The tracee is held when it stays in a tracing stop.
cut_at() {  # cut_at WAY NAME NTH WRITTEN_BACK
  local -a who
  read -r -a who <<<"$(who_of "$1")"
  (cd "$d" && exec "${who[@]}" strace -f -o /dev/null -e "inject=$2:delay_enter=10000000:when=$3" \
     "$celljet" T.TXT "${conversion[@]}" </dev/null >/dev/null 2>&1) &
  local tracer=$! tracee="" tries stopped=0 state
  held=$tracer
  for ((tries = 0; tries < 200 && stopped < 3; tries++)); do
    sleep 0.05
    [ -n "$tracee" ] || tracee=$(ps -o pid= --ppid "$tracer" 2>/dev/null | tr -d ' ')
    state=$(awk '{ print $3 }' "/proc/$tracee/stat" 2>/dev/null)
    if [ "$state" = t ]; then stopped=$((stopped + 1)); else stopped=0; fi
  done
  [ $stopped -ge 3 ] || echo "$fs $1: the run was not seen held at $2 #$3"
  # The cache may have written some of the new bytes over the old file
  # before the power went: as if, it writes them all now.
  if [ "$4" = yes ]; then sync "$d/T.WK1" || return 1; fi
  xfs_io -x -c shutdown "$mnt" || { echo "$fs: cannot be shut down here"; return 1; }
  # The run and its tracer end here: strace would wait out the delay.
  [ -z "$tracee" ] || kill -KILL "$tracee" 2>/dev/null
  kill -KILL "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  held=""
  # Its open files keep the file system busy until it has ended.
  for ((tries = 0; tries < 100; tries++)); do
    state=$(awk '{ print $3 }' "/proc/$tracee/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] || break
    sleep 0.05
  done
}

declare -A trials faults mixed
order=()
total_faults=0
fault() {
  faults[$1]=$((${faults[$1]:-0} + 1))
  total_faults=$((total_faults + 1))
  echo "FAULT: $2"
}
# check WAY POINT ENDED_WELL: after the remount and after the next run.
check() {
  local way=$1 point=$2 ended=$3 key="$fs $1" before after journal=no
  local -a who
  read -r -a who <<<"$(who_of "$way")"
  trials[$key]=$((${trials[$key]:-0} + 1))
  before=$(states_of "$way")
  journal_there && journal=yes
  case $before in
    *none*) fault "$key" "$fs, $way, power lost at $point: a name is gone ($before)" ;;
    *mixed*)
      if [ $journal = yes ]; then mixed[$key]=$((${mixed[$key]:-0} + 1))
      else fault "$key" "$fs, $way, power lost at $point: mixed with no journal ($before; left: $(leftovers))"; fi ;;
  esac
  if [ "$ended" = yes ] && [ "$before" != "${before//old/}" ]; then
    fault "$key" "$fs, $way, power lost after a run that ended well: $before"
  fi
  if [ "$way" = links ] && [ "$(stat -c %i "$d/T.WK1")" != "$(stat -c %i "$d/OTHER.WK1")" ]; then
    fault "$key" "$fs, $way, power lost at $point: the two names are no longer one file"
  fi
  # It stops at line 5 of T.BAD, not at the worksheet.
  local said status
  said=$(cd "$d" && "${who[@]}" "$celljet" T.BAD "${conversion[@]}" </dev/null 2>&1 >/dev/null | cat -v
         exit "${PIPESTATUS[0]}")
  status=$?
  [ $status -eq 1 ] && [ "$said" = "celljet: T.BAD:5: Illegal function call (error 5)" ] ||
    fault "$key" "$fs, $way, power lost at $point: the next run ended with $status: $said"
  after=$(states_of "$way")
  case $after in
    *none* | *mixed*) fault "$key" "$fs, $way, power lost at $point: after the next run $after(before it: $before)" ;;
  esac
  case $before in
    *mixed*) [ "$after" = "${after//new/}" ] || fault "$key" "$fs, $way, power lost at $point: the next run did not put the old bytes back ($after)" ;;
  esac
  [ "$ended" = yes ] && [ "$after" != "$before" ] &&
    fault "$key" "$fs, $way, power lost after a run that ended well: the next run took it back ($before-> $after)"
  [ -z "$(leftovers)" ] || fault "$key" "$fs, $way, power lost at $point: left after the next run: $(leftovers)"
  echo "$fs $way, power lost at $point: $before-> $after"
}

filesystems=0
for fs in ext4 xfs btrfs; do
  command -v "mkfs.$fs" >/dev/null || { echo "$fs: mkfs.$fs is missing, left out"; continue; }
  rm -f "$work/image"
  truncate -s 320M "$work/image"
  case $fs in
    ext4) mkfs.ext4 -q -F "$work/image" ;;
    xfs) mkfs.xfs -q -f "$work/image" ;;
    btrfs) mkfs.btrfs -q -f "$work/image" >/dev/null ;;
  esac || { echo "$fs: mkfs failed, left out"; continue; }
  loop=$(losetup -f --show "$work/image") && mount "$loop" "$mnt" || skip "cannot mount a loop device here"
  filesystems=$((filesystems + 1))
  mkdir "$d"
  cp "$work/T.TXT" "$work/T.BAD" "$d/"
  for way in links settings; do
    order+=("$fs $way")
    points_of "$way" >"$work/points.$way"
    [ -s "$work/points.$way" ] || { echo "$fs $way: the run wrote nothing over the old file"; exit 1; }
    while read -r -u 3 name nth; do
      for back in no yes; do
        prepare "$way"
        cut_at "$way" "$name" "$nth" "$back" || exit 1
        remount || exit 1
        if [ $back = yes ]; then check "$way" "$name #$nth, what it wrote written back" no
        else check "$way" "$name #$nth" no; fi
      done
    done 3<"$work/points.$way"
    # Right after a run that ended well.
    prepare "$way"
    (cd "$d" && $(who_of "$way") "$celljet" T.TXT "${conversion[@]}" </dev/null >/dev/null 2>&1) ||
      { echo "$fs $way: the run failed"; exit 1; }
    xfs_io -x -c shutdown "$mnt" || exit 1
    remount || exit 1
    check "$way" "the end" yes
  done
  # After the power loss the same file system comes back with another
  # device number (another loop device here; after a restart a USB disk,
  # a device-mapper or md volume, or btrfs's own numbering do the same):
  # the journal beside the sheet still belongs to it.
  way=links
  point=$(grep '^pwrite64' "$work/points.$way" | sed -n '2p;$p' | head -1)  # the middle write
  prepare "$way"
  cut_at "$way" $point yes || exit 1
  unmount || exit 1
  mkdir -p "$work/hold"
  mount -t tmpfs -o size=1m none "$work/hold" || exit 1  # holds the device number btrfs had
  spare=$(losetup -f --show "$work/image") || exit 1
  mount "$spare" "$mnt" || exit 1
  check "$way" "${point/ / #}, written back, mounted again on another device" no
  unmount || exit 1
  losetup -d "$spare"
  spare=""
  umount "$work/hold"
  mount "$loop" "$mnt" || exit 1
  unmount || exit 1
  losetup -d "$loop"
  loop=""
done
[ $filesystems -gt 0 ] || skip "no file system to try"

echo
printf '%-6s %-9s %7s %15s %7s\n' fs way "losses" "mixed, journal" faults
for key in "${order[@]}"; do
  printf '%-6s %-9s %7s %15s %7s\n' $key "${trials[$key]:-0}" "${mixed[$key]:-0}" "${faults[$key]:-0}"
done
[ $total_faults -eq 0 ] || { echo "$total_faults faults"; exit 1; }
