#!/usr/bin/env bash
# arrtool beside its peers, in one run, with the medians side by side:
#   find --tempo 100-120 and dupes on 10,000 files of 64 arrangements, against cat of all the
#     files to /dev/null and the same query as arr2json | jq; find's peak memory on 1,000 and on
#     10,000 files;
#   diff of two largest files that differ in 1% of their records, against
#     diff <(arrdump a) <(arrdump b);
#   delete of one arrangement of the largest file, against cp of that file.
# usage: bench/arrtool_compare.sh BUILD_DIR [RUNS]   (a Release build; needs jq and GNU time)
set -euo pipefail
build=$(cd "$1" && pwd) runs=${2:-5}
for tool in jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "arrtool_compare: needs $tool" >&2; exit 1; }
done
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

# Seconds of one run of a command line, to /dev/null.
seconds() {
  local start end
  start=$(date +%s%N)
  eval "$1" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", v[int((NR + 1) / 2)] / 1e6 }'; }

declare -A name=(
  [cat]='cat "${files[@]}"'
  [find]='"$build/arrtool" find --tempo 100-120 "$dir/collection"'
  [dupes]='"$build/arrtool" dupes "$dir/collection"'
  [diff]='"$build/arrtool" diff "$dir/a.arr" "$dir/b.arr" || true'
  [dump_diff]='diff <("$build/arrdump" "$dir/a.arr") <("$build/arrdump" "$dir/b.arr") || true'
  [cp]='cp "$dir/a.arr" "$dir/copy.arr"'
  [delete]='"$build/arrtool" delete "$dir/edit.arr" 100'
)
order=(cat find dupes diff dump_diff cp delete)
declare -A times
for ((run = 0; run < runs; run++)); do
  for key in "${order[@]}"; do
    [ "$key" = delete ] && cp "$dir/a.arr" "$dir/edit.arr"
    times[$key]+="$(seconds "${name[$key]}") "
  done
done
declare -A med
for key in "${order[@]}"; do med[$key]=$(tr ' ' '\n' <<<"${times[$key]}" | grep . | median); done

# The JSON route once: it takes far longer than the rest.
jq_find=$(seconds '"$build/arr2json" "${files[@]}" | jq -c ".path as \$p | .arrangements[] | select(.tempo >= 100 and .tempo <= 120) | [\$p, .name]"')
jq_dupes=$(seconds '"$build/arr2json" "${files[@]}" | jq -c ".path as \$p | .arrangements[] | del(.name) | tostring" | sort | uniq -d')
jq_find=$(echo "$jq_find" | median)
jq_dupes=$(echo "$jq_dupes" | median)

peak() { /usr/bin/time -f %M "$build/arrtool" find --tempo 100-120 "$1" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-44s %9s  %s\n' "10,000 files of 64 arrangements (${#files[@]})" seconds "ratio"
printf '%-44s %9s\n' "cat of all files to /dev/null" "${med[cat]}"
printf '%-44s %9s  %sx cat (target <= 2), %sx faster than jq (target >= 20)\n' \
  "arrtool find --tempo 100-120" "${med[find]}" "$(ratio "${med[find]}" "${med[cat]}")" \
  "$(ratio "$jq_find" "${med[find]}")"
printf '%-44s %9s\n' "arr2json ... | jq (the same query)" "$jq_find"
printf '%-44s %9s  %sx cat (target <= 2), %sx faster than jq (target >= 20)\n' \
  "arrtool dupes" "${med[dupes]}" "$(ratio "${med[dupes]}" "${med[cat]}")" \
  "$(ratio "$jq_dupes" "${med[dupes]}")"
printf '%-44s %9s\n' "arr2json ... | jq | sort | uniq -d" "$jq_dupes"
printf '%-44s %9s KB (1,000 files) %s KB (10,000 files)\n' "arrtool find, peak memory" \
  "$(peak "$dir/small")" "$(peak "$dir/collection")"
printf '\n%-44s %9s\n' "two largest files, 1% of records differ" seconds
printf '%-44s %9s\n' "diff <(arrdump a) <(arrdump b)" "${med[dump_diff]}"
printf '%-44s %9s  %sx the dumps'"'"' diff (target <= 0.5)\n' "arrtool diff a b" "${med[diff]}" \
  "$(ratio "${med[diff]}" "${med[dump_diff]}")"
printf '\n%-44s %9s\n' "the largest file" seconds
printf '%-44s %9s\n' "cp" "${med[cp]}"
printf '%-44s %9s  %sx cp (target <= 3)\n' "arrtool delete FILE 100" "${med[delete]}" \
  "$(ratio "${med[delete]}" "${med[cp]}")"
