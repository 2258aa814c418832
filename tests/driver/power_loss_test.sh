#!/usr/bin/env bash
# A power loss after a run that ended well: on a loop-mounted ext4 image the
# file system is shut down without flushing anything (as xfstests simulates a
# crash), after the journal has committed the rename; mounted again, the
# worksheet's name must hold the whole new worksheet, for a new name and for
# a replacement alike.  Needs root, a loop device and xfs_io; exits 77
# (skipped) without them.
#
#   power_loss_test.sh CELLJET
set -u
celljet=$1
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v xfs_io >/dev/null || skip "needs xfs_io (xfsprogs)"
command -v mkfs.ext4 >/dev/null || skip "needs mkfs.ext4 (e2fsprogs)"

work=$(mktemp -d "${TMPDIR:-/tmp}/celljet-power.XXXXXX")
mnt=$work/mnt
cleanup() { umount "$mnt" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$mnt"
truncate -s 64M "$work/image"
mkfs.ext4 -q -F "$work/image" || skip "mkfs.ext4 failed"
# A commit interval of one second: the rename is in the journal soon.
mount -o loop,commit=1 "$work/image" "$mnt" || skip "cannot mount a loop device here"

line='Blue ink pens            Stationery       Warehouse 4            1234.50'
for i in $(seq 3000); do printf '%s\r\n' "$line"; done >"$mnt/R.TXT"
convert() { (cd "$mnt" && "$celljet" R.TXT L25 L17 L20 N10 C2 >/dev/null); }

failures=0
for mode in new replacement; do
  rm -f "$mnt/R.WK1"
  if [ $mode = replacement ]; then convert || exit 1; fi
  sync
  convert || { echo "$mode: the run failed"; exit 1; }
  cp "$mnt/R.WK1" "$work/expected"
  sleep 3
  xfs_io -x -c shutdown "$mnt" || skip "the file system cannot be shut down here"
  umount "$mnt"
  mount -o loop,commit=1 "$work/image" "$mnt" || exit 1
  if cmp -s "$mnt/R.WK1" "$work/expected"; then
    echo "$mode: the new worksheet is whole after the power loss"
  else
    echo "$mode: the name holds $(stat -c %s "$mnt/R.WK1" 2>/dev/null || echo no) bytes, not the new worksheet" \
         "(first bytes:$(od -An -tx1 -N8 "$mnt/R.WK1" 2>/dev/null))"
    failures=$((failures + 1))
  fi
done
exit $((failures != 0))
