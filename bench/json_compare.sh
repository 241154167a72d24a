#!/usr/bin/env bash
# Times the JSON tools against comparable work on the same bytes, with their peak memory:
#   arr2json on a file of 32767 arrangements   against  arrdump on that file
#   json2arr on that file's document            against  jq -c . and cat of the same document
# for the largest file (plain records varied a little) and the varied one (random records).
#
# usage: bench/json_compare.sh [BUILD_DIR]   (default: build; it needs arrdump, arr2json,
# json2arr and make_fixture). BASELINE=DIR times DIR's arr2json and json2arr as well, in the
# same rounds (today's build beside a change, say); QUICK=1 only the largest file. Each figure
# is the median of PAIRS (5) pairs run back to back. Exit status 1 when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)}
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
for tool in "$build/arrdump" "$build/arr2json" "$build/json2arr" "$build/make_fixture" \
  ${baseline:+"$baseline/arr2json" "$baseline/json2arr"} jq cat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "json_compare.sh: $tool is missing (Debian: jq, time)" >&2; exit 2; }
done

# The targets: where a regression trips them and this machine's noise does not.
# Each row's wall-clock target, then its processor-time target (see lib.sh).
arr2json_target=1.6 arr2json_cpu_target=1.8 # times arrdump, whose text is 0.6 times the size of the document (1.4 to 1.5)
jq_target=0.05 jq_cpu_target=0.05           # json2arr, times jq -c .
cat_target=15 cat_cpu_target=20             # json2arr, times cat of its document (its threads: 8 to 9 in processor time)
memory_target=71680 # KB, json2arr on the largest file's document

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

row_widths="24 14"
old() { [ -n "$baseline" ] && printf '"$baseline/%s" %s' "$1" "$2"; }

kinds=(largest varied)
[ -z "${QUICK:-}" ] || kinds=(largest)
for kind in "${kinds[@]}"; do
  file=$work/$kind.arr json=$work/$kind.json
  "$build/make_fixture" "$kind" "$file"
  "$build/arr2json" "$file" >"$json"
  "$build/json2arr" -o "$work/back.arr" "$json"
  cmp -s "$file" "$work/back.arr" || { echo "json_compare.sh: $kind does not come back" >&2; exit 1; }
  # Warm the page cache and the binaries.
  "$build/arrdump" "$file" >/dev/null
  jq -c . "$json" >/dev/null

  printf '%s: %d bytes, its document %d bytes; medians of %d pairs\n' \
    "$kind" "$(stat -c %s "$file")" "$(stat -c %s "$json")" "$pairs"
  compare '"$build/arr2json" "$file"' '"$build/arrdump" "$file"' "$(old arr2json '"$file"')"
  row arr2json arrdump "$arr2json_target" "$arr2json_cpu_target"
  compare '"$build/json2arr" "$json"' 'jq -c . "$json"' "$(old json2arr '"$json"')"
  row json2arr "jq -c ." "$jq_target" "$jq_cpu_target"
  compare '"$build/json2arr" "$json"' 'cat "$json"' "$(old json2arr '"$json"')"
  row json2arr "cat" "$cat_target" "$cat_cpu_target"

  ours_kb=$(peak_kb '"$build/json2arr" "$json"')
  jq_kb=$(peak_kb 'jq -c . "$json"')
  check "$ours_kb" "$memory_target"
  printf '  json2arr peak memory %d KB (target <= %d KB: %s)' "$ours_kb" "$memory_target" "$v"
  check "$ours_kb" "$jq_kb"
  printf ', jq'"'"'s %d KB (target: below it: %s)\n' "$jq_kb" "$v"
  [ -z "$baseline" ] || printf '  %-24s %d KB\n' "  today's binary" "$(peak_kb '"$baseline/json2arr" "$json"')"
done
exit "$missed"
