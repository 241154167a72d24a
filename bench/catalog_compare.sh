#!/usr/bin/env bash
# The catalogue beside arrtool find, side by side:
#   the first scan of 10,000 files of 64 arrangements and of a stick of 1,000 floppies, against
#     find over the same; a rescan of the unchanged collection against that first scan;
#   where --name on a catalogue of 1,000,000 arrangements (10,000 files of 100), for a name that
#     one file's slot holds (a copy of another file's arrangement, so two places), in
#     milliseconds; the catalogue's bytes an arrangement; the scan's peak memory on 1,000 and on
#     10,000 files.
# usage: bench/catalog_compare.sh BUILD_DIR   (a Release build; needs GNU time and python3)
# BASELINE=DIR times DIR's arrtool's scans as well, in the same rounds (today's build beside a
# change, say), into a catalogue of its own.
# Each figure is the median of PAIRS (5) pairs run back to back. Exit status 1 when a target is
# missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)}
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
for tool in "$build/arrtool" "$build/make_fixture" ${baseline:+"$baseline/arrtool"} python3 \
  /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "catalog_compare.sh: $tool is missing" >&2; exit 2; }
done

scan_target=2      # a first scan, times find over the same
rescan_target=0.2  # a rescan of what did not change, times the first scan
where_target=50    # milliseconds of where on 1,000,000 arrangements
bytes_target=300   # the catalogue's bytes an arrangement

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/make_fixture" collection "$dir/collection" 10000 64
"$build/make_fixture" collection "$dir/small" 1000 64
# A stick of 1,000 floppies, each holding two files of the collection.
"$build/arrtool" mkimage "$dir/floppy.img" --label GIGS >/dev/null
"$build/arrtool" put "$dir/collection/0/0.arr" "$dir/floppy.img::A.ARR" >/dev/null 2>&1 ||
  "$build/arrtool" put "$(find "$dir/collection" -name '*.arr' | head -n 1)" "$dir/floppy.img::A.ARR" >/dev/null
"$build/arrtool" put "$(find "$dir/collection" -name '*.arr' | sed -n 2p)" "$dir/floppy.img::B.ARR" >/dev/null
python3 - "$dir/floppy.img" "$dir/stick.img" <<'PY'
import sys
floppy = open(sys.argv[1], "rb").read().ljust(1536 * 1024, b"\0")
with open(sys.argv[2], "wb") as out:
    for n in range(1000):
        out.write(floppy)
PY
cat "$dir/stick.img" >/dev/null

row_widths="34 28"
printf 'medians of %d pairs\n' "$pairs"
fresh() { rm -f "$dir/cat.sqlite" "$dir/cat.sqlite-journal"; }
for what in collection stick.img; do
  label=$([ "$what" = collection ] && echo "10,000 files" || echo "1,000 floppies")
  printf '%s\n' "$label"
  ours="fresh; \"\$build/arrtool\" catalog --db \"\$dir/cat.sqlite\" \"\$dir/$what\""
  peer="\"\$build/arrtool\" find --tempo 100-120 \"\$dir/$what\""
  base=${baseline:+"rm -f \"\$dir/base.sqlite\" \"\$dir/base.sqlite-journal\"; \"\$baseline/arrtool\" catalog --db \"\$dir/base.sqlite\" \"\$dir/$what\""}
  compare "$ours" "$peer" "$base"
  row "catalog, first scan" "arrtool find" "$scan_target" "$scan_target"
  "$build/arrtool" catalog --db "$dir/cat.sqlite" "$dir/$what" >/dev/null
  again="\"\$build/arrtool\" catalog --db \"\$dir/cat.sqlite\" \"\$dir/$what\""
  # The first scan leaves the catalogue that the next rescan finds unchanged.
  compare "$again" "$ours"
  row "catalog, rescan unchanged" "the first scan" "$rescan_target" "$rescan_target"
done

printf 'a catalogue of 1,000,000 arrangements\n'
"$build/make_fixture" collection "$dir/million" 10000 100
fresh
"$build/arrtool" catalog --db "$dir/cat.sqlite" "$dir/million" >/dev/null
bytes=$(stat -c %s "$dir/cat.sqlite")
per=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1000000 }')
check "$per" "$bytes_target"
printf '  %-34s %8s bytes an arrangement (target <= %s: %s)\n' "catalogue size" "$per" "$bytes_target" "$v"
times=()
for ((i = 0; i < pairs; i++)); do
  times+=("$(time_us "\"\$build/arrtool\" where --db \"\$dir/cat.sqlite\" --name \"Copy 4249\"")")
done
where_us=$(median "${times[@]}")
check "$(ms "$where_us")" "$where_target"
printf '  %-34s %8s ms (target <= %s ms: %s)\n' "where --name" "$(ms "$where_us")" "$where_target" "$v"

peak() { # KB of the scan of $1 into a new catalogue
  fresh
  /usr/bin/time -f %M "$build/arrtool" catalog --db "$dir/cat.sqlite" "$1" 2>&1 >/dev/null | tail -n 1
}
small_kb=$(peak "$dir/small") large_kb=$(peak "$dir/collection")
printf '  %-34s %8s KB on 1,000 files, %s KB on 10,000 (flat: %s)\n' "scan's peak memory" \
  "$small_kb" "$large_kb" "$(awk -v a="$small_kb" -v b="$large_kb" 'BEGIN { print (b <= 2 * a + 8192 ? "met" : "MISSED") }')"
exit "$missed"
