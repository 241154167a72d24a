#!/usr/bin/env bash
# Times the JSON tools against comparable work on the same bytes, with their peak memory:
#   arr2json on a file of 32767 arrangements   against  arrdump on that file
#   json2arr on that file's document            against  jq -c . on the same document
# for the largest file (plain records varied a little) and the varied one (random records).
#
# usage: bench/json_compare.sh [BUILD_DIR]   (default: build; it needs arrdump, arr2json,
# json2arr and make_fixture). RUNS (default 7) runs of each, interleaved so that a change of
# machine load hits all alike; medians. It takes about two minutes. Exit status 1 when a
# target is missed. Targets: arr2json at most 1.5 times arrdump's time; json2arr at most 0.25
# times jq's, in less memory. BASELINE=DIR times DIR's arr2json and json2arr as well, in the
# same rounds, and sets each of ours within 1.05 times its time:
# BASELINE=old/build bench/json_compare.sh build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-7}
for tool in "$build/arrdump" "$build/arr2json" "$build/json2arr" "$build/make_fixture" jq /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "json_compare.sh: $tool is missing (Debian: jq, time)" >&2; exit 2; }
done

baseline=
if [ -n "${BASELINE:-}" ]; then
  baseline=$(cd "$BASELINE" && pwd)
  for tool in "$baseline/arr2json" "$baseline/json2arr"; do
    [ -x "$tool" ] || { echo "json_compare.sh: $tool is missing" >&2; exit 2; }
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
# Prints "SECONDS KILOBYTES" of "$@", its output thrown away: the time of one run (GNU time
# counts only hundredths) and the peak memory of another.
measure() {
  local start end kb
  start=$(now_us)
  "$@" >/dev/null
  end=$(now_us)
  kb=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
  awk -v us=$((end - start)) -v kb="$kb" 'BEGIN { printf "%.4f %d\n", us / 1e6, kb }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then echo met; else echo MISSED; fi; }

missed=0
for kind in largest varied; do
  file=$work/$kind.arr json=$work/$kind.json
  "$build/make_fixture" "$kind" "$file"
  "$build/arr2json" "$file" >"$json"
  "$build/json2arr" -o "$work/back.arr" "$json"
  cmp -s "$file" "$work/back.arr" || { echo "json_compare.sh: $kind does not come back" >&2; exit 1; }
  # Warm the page cache and the binaries.
  "$build/arrdump" "$file" >/dev/null
  jq -c . "$json" >/dev/null

  dump_t=() dump_m=() a2j_t=() a2j_m=() j2a_t=() j2a_m=() jq_t=() jq_m=()
  old_a2j_t=() old_j2a_t=()
  for ((run = 0; run < runs; run++)); do
    read -r t m < <(measure "$build/arrdump" "$file"); dump_t+=("$t") dump_m+=("$m")
    read -r t m < <(measure "$build/arr2json" "$file"); a2j_t+=("$t") a2j_m+=("$m")
    read -r t m < <(measure "$build/json2arr" "$json"); j2a_t+=("$t") j2a_m+=("$m")
    read -r t m < <(measure jq -c . "$json"); jq_t+=("$t") jq_m+=("$m")
    if [ -n "$baseline" ]; then
      read -r t m < <(measure "$baseline/arr2json" "$file"); old_a2j_t+=("$t")
      read -r t m < <(measure "$baseline/json2arr" "$json"); old_j2a_t+=("$t")
    fi
  done
  dt=$(median "${dump_t[@]}") at=$(median "${a2j_t[@]}") jt=$(median "${j2a_t[@]}") qt=$(median "${jq_t[@]}")
  dm=$(median "${dump_m[@]}") am=$(median "${a2j_m[@]}") jm=$(median "${j2a_m[@]}") qm=$(median "${jq_m[@]}")
  r_arr=$(ratio "$at" "$dt") r_json=$(ratio "$jt" "$qt")
  v_arr=$(verdict "$r_arr" 1.5) v_json=$(verdict "$r_json" 0.25) v_mem=$(verdict "$jm" "$qm")
  for v in "$v_arr" "$v_json" "$v_mem"; do [ "$v" = met ] || missed=1; done

  printf '%s: %d bytes, its document %d bytes; medians of %d interleaved runs\n' \
    "$kind" "$(stat -c %s "$file")" "$(stat -c %s "$json")" "$runs"
  printf '  arrdump   %7.3f s %8d KB\n' "$dt" "$dm"
  printf '  arr2json  %7.3f s %8d KB   %s times arrdump (target <= 1.5: %s)\n' "$at" "$am" "$r_arr" "$v_arr"
  printf '  jq -c .   %7.3f s %8d KB\n' "$qt" "$qm"
  printf '  json2arr  %7.3f s %8d KB   %s times jq (target <= 0.25: %s), memory below jq'"'"'s: %s\n' \
    "$jt" "$jm" "$r_json" "$v_json" "$v_mem"
  if [ -n "$baseline" ]; then
    oat=$(median "${old_a2j_t[@]}") ojt=$(median "${old_j2a_t[@]}")
    r_oa=$(ratio "$at" "$oat") r_oj=$(ratio "$jt" "$ojt")
    v_oa=$(verdict "$r_oa" 1.05) v_oj=$(verdict "$r_oj" 1.05)
    for v in "$v_oa" "$v_oj"; do [ "$v" = met ] || missed=1; done
    printf '  baseline arr2json %7.3f s: ours %s times it (target <= 1.05: %s)\n' "$oat" "$r_oa" "$v_oa"
    printf '  baseline json2arr %7.3f s: ours %s times it (target <= 1.05: %s)\n' "$ojt" "$r_oj" "$v_oj"
  fi
done
exit "$missed"
