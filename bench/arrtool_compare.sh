#!/usr/bin/env bash
# arrtool beside its peers, side by side:
#   find --tempo 100-120 and dupes on 10,000 files of 64 arrangements, against cat of all the
#     files to /dev/null and the same query as arr2json | jq; find's peak memory on 1,000 and on
#     10,000 files; verify of the same files against that find (it checks every record, and
#     makes words only for what it finds);
#   dupes where every arrangement has copies in other files: 10,000 files that are ten copies of
#     1,000, or two of 5,000, and 1,000 and 10,000 disk images that are ten copies of 100 and of
#     1,000 (3 files each), against cat of the same files (for the images, of the loose files
#     they hold); its peak memory an arrangement;
#   diff of two largest files that differ in 1% of their records, against
#     diff <(arrdump a) <(arrdump b);
#   delete, rename and copy of one arrangement of the largest file, against cp of that file, and
#     against cp followed by sync of the copy (an edit writes its file durably, as that does).
# usage: bench/arrtool_compare.sh BUILD_DIR   (a Release build; needs jq and GNU time)
# BASELINE=DIR times DIR's arrtool as well, in the same rounds (today's build beside a change,
# say); QUICK=1 leaves out the JSON route, which takes a minute and a half. Each figure is the
# median of PAIRS (5) pairs run back to back. Exit status 1 when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)}
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
for tool in "$build/arrtool" "$build/arrdump" "$build/make_fixture" ${baseline:+"$baseline/arrtool"} \
  jq sync python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "arrtool_compare.sh: $tool is missing" >&2; exit 2; }
done

# The targets: where a regression trips them and this machine's noise does not.
# Each row's wall-clock target, then its processor-time target (see lib.sh).
walk_target=2 walk_cpu_target=2        # find and dupes, times cat of the files
# verify, times find over the same files: its goal is 1.1 (1.0 to 1.05 on a quiet machine, 1.25
# with 30 jobs on 15 cores); words made for every record cost 2 to 4.
verify_goal=1.1
verify_target=1.3 verify_cpu_target=1.3
# dupes where all have copies, times cat of the same files, in images too (0.57 to 0.63 loose,
# 0.86 to 0.90 in images; processor time 0.87 to 0.91 and 0.96 to 1.03)
copies_target=1.2 copies_cpu_target=1.6
per_arrangement_target=40              # bytes of dupes' peak memory an arrangement, ten copies
jq_target=20                           # at least as many times faster than the JSON route
diff_target=0.5 diff_cpu_target=0.5    # times the diff of the dumps
# An edit takes a few milliseconds of processor time, which the shell counts in whole ones: its
# processor-time ratios move by a third from one millisecond, so their targets leave room.
edit_target=5 edit_cpu_target=5        # an edit, times cp (1.8 to 2.3 on this shared machine; 1.7 to 2.3)
durable_target=3 durable_cpu_target=5  # an edit, times cp and sync of the copy (1.4 to 1.9; 1.0 to 2.8)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/make_fixture" collection "$dir/collection" 10000 64
"$build/make_fixture" collection "$dir/small" 1000 64
mapfile -t files < <(find "$dir/collection" -type f -name '*.arr')
"$build/make_fixture" largest "$dir/a.arr"
# The second largest file: 1% of the records (every 100th) at another tempo.
python3 - "$dir/a.arr" "$dir/b.arr" <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
offset, size = struct.unpack_from("<ii", data, 16)
count = size // 10
records = offset + 10 * count
for i in range(0, count, 100):
    data[records + 131 * i + 14] ^= 0x55
open(sys.argv[2], "wb").write(data)
EOF
cat "${files[@]}" >/dev/null
# Every arrangement with copies in other files: ten of each, two of each, ten in images.
"$build/make_fixture" collection "$dir/ten-of" 1000 64
"$build/make_fixture" collection "$dir/two-of" 5000 64
"$build/make_fixture" collection "$dir/imaged" 300 64
"$build/make_fixture" collection "$dir/more-imaged" 3000 64
mkdir -p "$dir/ten" "$dir/two" "$dir/images-of" "$dir/images" "$dir/imaged-ten" \
  "$dir/more-images-of" "$dir/more-images" "$dir/more-imaged-ten"
for copy in 0 1 2 3 4 5 6 7 8 9; do cp -R "$dir/ten-of" "$dir/ten/$copy"; done
for copy in 0 1; do cp -R "$dir/two-of" "$dir/two/$copy"; done
mapfile -t imaged < <(find "$dir/imaged" -type f -name '*.arr' | sort)
"$build/arrtool" mkimage "$dir/blank.img" --label BENCH >/dev/null
for ((i = 0; i < 100; i++)); do
  cp "$dir/blank.img" "$dir/images-of/disk$i.img"
  "$build/arrtool" put "${imaged[@]:$((3 * i)):3}" "$dir/images-of/disk$i.img" >/dev/null
done
# The 10,000 images sparse: what they leave free takes no room on the disk.
mapfile -t more_imaged < <(find "$dir/more-imaged" -type f -name '*.arr' | sort)
for ((i = 0; i < 1000; i++)); do
  cp --sparse=always "$dir/blank.img" "$dir/more-images-of/disk$i.img"
  "$build/arrtool" put "${more_imaged[@]:$((3 * i)):3}" "$dir/more-images-of/disk$i.img" >/dev/null
done
for copy in 0 1 2 3 4 5 6 7 8 9; do
  cp -R "$dir/images-of" "$dir/images/$copy"
  cp -R "$dir/imaged" "$dir/imaged-ten/$copy"
  cp -R --sparse=always "$dir/more-images-of" "$dir/more-images/$copy"
  cp -R "$dir/more-imaged" "$dir/more-imaged-ten/$copy"
done
mapfile -t ten < <(find "$dir/ten" -type f)
mapfile -t two < <(find "$dir/two" -type f)
mapfile -t imaged_ten < <(find "$dir/imaged-ten" -type f)
mapfile -t more_imaged_ten < <(find "$dir/more-imaged-ten" -type f)
cat "${ten[@]}" "${two[@]}" "${imaged_ten[@]}" >/dev/null
cat "${more_imaged_ten[@]}" >/dev/null

row_widths="34 28"
old() { [ -n "$baseline" ] && printf '%s' "${1//\"\$build\/arrtool\"/\"\$baseline\/arrtool\"}"; }

printf 'medians of %d pairs\n10,000 files of 64 arrangements\n' "$pairs"
all_files='cat "${files[@]}"'
ours='"$build/arrtool" find --tempo 100-120 "$dir/collection"'
find=$ours
compare "$ours" "$all_files" "$(old "$ours")"
row "arrtool find --tempo 100-120" "cat of all files" "$walk_target" "$walk_cpu_target"
find_us=$ours_us
ours='"$build/arrtool" dupes "$dir/collection"'
compare "$ours" "$all_files" "$(old "$ours")"
row "arrtool dupes" "cat of all files" "$walk_target" "$walk_cpu_target"
dupes_us=$ours_us
compare '"$build/arrtool" verify "$dir/collection"' "$find" \
  "$(old '"$build/arrtool" verify "$dir/collection"')"
row "arrtool verify (goal <= $verify_goal)" "arrtool find" "$verify_target" "$verify_cpu_target"
printf 'every arrangement with copies in other files\n'
ours='"$build/arrtool" dupes "$dir/ten"'
compare "$ours" 'cat "${ten[@]}"' "$(old "$ours")"
row "dupes, 10,000 files: ten copies" "cat of all files" "$copies_target" "$copies_cpu_target"
ours='"$build/arrtool" dupes "$dir/two"'
compare "$ours" 'cat "${two[@]}"' "$(old "$ours")"
row "dupes, 10,000 files: two copies" "cat of all files" "$copies_target" "$copies_cpu_target"
ours='"$build/arrtool" dupes "$dir/images"'
compare "$ours" 'cat "${imaged_ten[@]}"' "$(old "$ours")"
row "dupes, 1,000 images: ten copies" "cat of the files they hold" "$copies_target" "$copies_cpu_target"
ours='"$build/arrtool" dupes "$dir/more-images"'
compare "$ours" 'cat "${more_imaged_ten[@]}"' "$(old "$ours")"
row "dupes, 10,000 images: ten copies" "cat of the files they hold" "$copies_target" "$copies_cpu_target"
# Beyond what a run on one small file takes, over the 640,000 arrangements.
alone=$(peak_kb '"$build/arrtool" dupes "${ten[0]}"')
ten_kb=$(peak_kb '"$build/arrtool" dupes "$dir/ten"')
two_kb=$(peak_kb '"$build/arrtool" dupes "$dir/two"')
for pair in "ten $ten_kb" "two $two_kb"; do
  read -r copies kb <<<"$pair"
  bytes=$(((kb - alone) * 1024 / 640000))
  check "$bytes" "$per_arrangement_target"
  printf '  %-34s %8s KB  %d bytes an arrangement (target <= %d: %s)\n' \
    "dupes peak memory, $copies copies" "$kb" "$bytes" "$per_arrangement_target" "$v"
done

if [ -z "${QUICK:-}" ]; then
  # The JSON route once: it takes far longer than the rest.
  jq_find=$(time_us '"$build/arr2json" "${files[@]}" | jq -c ".path as \$p | .arrangements[] | select(.tempo >= 100 and .tempo <= 120) | [\$p, .name]"')
  jq_dupes=$(time_us '"$build/arr2json" "${files[@]}" | jq -c ".path as \$p | .arrangements[] | del(.name) | tostring" | sort | uniq -d')
  for pair in "find $jq_find $find_us" "dupes $jq_dupes $dupes_us"; do
    read -r what jq_us our_us <<<"$pair"
    faster=$(ratio "$jq_us" "$our_us")
    check "$(ratio "$our_us" "$jq_us")" "$(awk -v t="$jq_target" 'BEGIN { print 1 / t }')"
    printf '  %-34s %8s ms  %sx faster than arr2json | jq (target >= %s: %s)\n' "arrtool $what" \
      "$(ms "$our_us")" "$faster" "$jq_target" "$v"
  done
fi
peak() { /usr/bin/time -f %M "$build/arrtool" find --tempo 100-120 "$1" 2>&1 >/dev/null | tail -n 1; }
printf '  %-34s %8s KB (1,000 files) %s KB (10,000 files)\n' "arrtool find, peak memory" \
  "$(peak "$dir/small")" "$(peak "$dir/collection")"

printf 'two largest files, 1%% of records differ\n'
ours='"$build/arrtool" diff "$dir/a.arr" "$dir/b.arr" || true'
compare "$ours" 'diff <("$build/arrdump" "$dir/a.arr") <("$build/arrdump" "$dir/b.arr") || true' \
  "$(old "$ours")"
row "arrtool diff a b" "diff of the dumps" "$diff_target" "$diff_cpu_target"

printf 'the largest file, one arrangement\n'
# Each run edits a fresh copy, made before the timing starts.
fresh() { printf 'cp "$dir/a.arr" "$dir/edit.arr" && both_us %q' "$1"; }
edit_us() { eval "$(fresh "$1")"; }
# compare's figures for an edit: ours timed on a fresh copy each run.
edit_runs() { if [ "$1" = "$ours_line" ] || [ "$1" = "$base_line" ]; then edit_us "$1"; else both_us "$1"; fi; }
compare_edit() { # OURS PEER [BASE]
  ours_line=$1 base_line=${3:-}
  measure=edit_runs compare "$@"
}
copy='cp "$dir/a.arr" "$dir/copy.arr"'
synced='cp "$dir/a.arr" "$dir/copy.arr" && sync "$dir/copy.arr"'
for edit in 'delete "$dir/edit.arr" 100' 'rename "$dir/edit.arr" 100 Renamed' \
  'copy "$dir/a.arr" 200 "$dir/edit.arr" 100'; do
  ours="\"\$build/arrtool\" $edit"
  label="arrtool ${edit%% *} FILE 100"
  compare_edit "$ours" "$copy" "$(old "$ours")"
  row "$label" "cp" "$edit_target" "$edit_cpu_target"
  compare_edit "$ours" "$synced" "$(old "$ours")"
  row "$label" "cp, then sync of the copy" "$durable_target" "$durable_cpu_target"
done
exit "$missed"
