#!/usr/bin/env bash
# arrtool beside its peers, side by side:
#   find --tempo 100-120 and dupes on 10,000 files of 64 arrangements, against cat of all the
#     files to /dev/null and the same query as arr2json | jq; find's peak memory on 1,000 and on
#     10,000 files;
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
jq_target=20                           # at least as many times faster than the JSON route
diff_target=0.5 diff_cpu_target=0.5    # times the diff of the dumps
edit_target=5 edit_cpu_target=5        # an edit, times cp (1.8 to 2.3 on this shared machine)
durable_target=3 durable_cpu_target=3  # an edit, times cp and sync of the copy (1.4 to 1.9)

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

row_widths="34 28"
old() { [ -n "$baseline" ] && printf '%s' "${1//\"\$build\/arrtool\"/\"\$baseline\/arrtool\"}"; }

printf 'medians of %d pairs\n10,000 files of 64 arrangements\n' "$pairs"
all_files='cat "${files[@]}"'
ours='"$build/arrtool" find --tempo 100-120 "$dir/collection"'
compare "$ours" "$all_files" "$(old "$ours")"
row "arrtool find --tempo 100-120" "cat of all files" "$walk_target" "$walk_cpu_target"
find_us=$ours_us
ours='"$build/arrtool" dupes "$dir/collection"'
compare "$ours" "$all_files" "$(old "$ours")"
row "arrtool dupes" "cat of all files" "$walk_target" "$walk_cpu_target"
dupes_us=$ours_us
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
