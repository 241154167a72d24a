#!/usr/bin/env bash
# HFE disks beside the same disks as raw images, side by side:
#   find --tempo 100-120 over 100 disks of two files of 64 arrangements each;
#   one value set in a file of one disk (set ... tempo=99), a durable edit in place.
# usage: bench/hfe_compare.sh BUILD_DIR   (a Release build)
# Each figure is the median of PAIRS (5) pairs run back to back. Exit status 1 when a target is
# missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
for tool in "$build/arrtool" "$build/make_fixture"; do
  command -v "$tool" >/dev/null || { echo "hfe_compare.sh: $tool is missing" >&2; exit 2; }
done

find_target=3 # find over HFE disks, times find over the same disks as .img
edit_target=3 # an edit inside an HFE disk, times the same edit inside its .img

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/make_fixture" plain 64 "$dir/set.arr"
"$build/arrtool" mkimage "$dir/floppy.img" >/dev/null
"$build/arrtool" put "$dir/set.arr" "$dir/floppy.img::A.ARR" >/dev/null
"$build/arrtool" put "$dir/set.arr" "$dir/floppy.img::B.ARR" >/dev/null
"$build/arrtool" convert "$dir/floppy.img" "$dir/floppy.hfe" >/dev/null
mkdir "$dir/img" "$dir/hfe"
for i in $(seq 1 100); do
  cp "$dir/floppy.img" "$dir/img/$i.img"
  cp "$dir/floppy.hfe" "$dir/hfe/$i.hfe"
done
cp "$dir/floppy.img" "$dir/edit.img"
cp "$dir/floppy.hfe" "$dir/edit.hfe"
cat "$dir"/img/* "$dir"/hfe/* >/dev/null

row_widths="34 28"
printf 'medians of %d pairs\n100 floppies\n' "$pairs"
compare '"$build/arrtool" find --tempo 100-120 "$dir/hfe"' \
  '"$build/arrtool" find --tempo 100-120 "$dir/img"'
row "find over HFE disks" "find over .img" "$find_target"
# Each run sets another value, so that every one writes.
compare '"$build/arrtool" set "$dir/edit.hfe::A.ARR" A11 tempo=$((60 + RANDOM % 100))' \
  '"$build/arrtool" set "$dir/edit.img::A.ARR" A11 tempo=$((60 + RANDOM % 100))'
row "a value set inside an HFE disk" "the same inside its .img" "$edit_target"
exit "$missed"
