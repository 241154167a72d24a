#!/usr/bin/env bash
# Times the arrdump binary against tools that do comparable work on the same bytes:
#   the varied largest file (32767 arrangements of random bytes)  against  xxd on that file
#   the uniform largest file (plain records varied a little)       against  xxd on that file
#     (no target: most of its fields keep one value, so it shows less of the formatting)
#   a 64-arrangement file                                          against  cat of that file
# and compares the peak resident memory of the varied largest file's dump with the demo's.
#
# usage: bench/compare.sh [BUILD_DIR]    (default: build; it needs arrdump and make_fixture)
# ARRDUMP=PATH times another arrdump binary (an older build, say) on the files that BUILD_DIR's
# make_fixture writes. RUNS (default 9) runs of each, interleaved so that a change of machine
# load hits all alike. A run of the small file is BATCH (default 200) invocations in a row: one
# takes about a millisecond, and a single timing of it is mostly noise. Exit status 1 when a
# target is missed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-9}
batch=${BATCH:-200}
arrdump=${ARRDUMP:-$build/arrdump}
for tool in "$arrdump" "$build/make_fixture" xxd cat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (Debian: xxd, time)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_fixture" varied "$work/varied.arr"
"$build/make_fixture" largest "$work/uniform.arr"
"$build/make_fixture" plain 64 "$work/plain64.arr"
demo=$root/examples/demo.arr

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }

# Prints the wall time in microseconds of running "$@" with its output thrown away.
time_once() {
  local start end
  start=$(now_us)
  "$@" >/dev/null
  end=$(now_us)
  echo $((end - start))
}

time_batch() {
  local start end i
  start=$(now_us)
  for ((i = 0; i < batch; i++)); do "$@" >/dev/null; done
  end=$(now_us)
  echo $((end - start))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
peak_rss_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# Warm the page cache and the binaries before the first timed run.
for file in "$work/varied.arr" "$work/uniform.arr"; do
  "$arrdump" "$file" >/dev/null
  xxd "$file" >/dev/null
done

varied=() hex_varied=() uniform=() hex_uniform=() small=() copy=() rss_large=() rss_demo=()
for ((run = 0; run < runs; run++)); do
  varied+=("$(time_once "$arrdump" "$work/varied.arr")")
  hex_varied+=("$(time_once xxd "$work/varied.arr")")
  uniform+=("$(time_once "$arrdump" "$work/uniform.arr")")
  hex_uniform+=("$(time_once xxd "$work/uniform.arr")")
  small+=("$(time_batch "$arrdump" "$work/plain64.arr")")
  copy+=("$(time_batch cat "$work/plain64.arr")")
  rss_large+=("$(peak_rss_kb "$arrdump" "$work/varied.arr")")
  rss_demo+=("$(peak_rss_kb "$arrdump" "$demo")")
done

m_varied=$(median "${varied[@]}") m_hex_varied=$(median "${hex_varied[@]}")
m_uniform=$(median "${uniform[@]}") m_hex_uniform=$(median "${hex_uniform[@]}")
m_small=$(median "${small[@]}") m_copy=$(median "${copy[@]}")
m_rss_large=$(median "${rss_large[@]}") m_rss_demo=$(median "${rss_demo[@]}")

# verdict VALUE LIMIT: "met" when VALUE <= LIMIT.
verdict() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then echo "met"; else echo "MISSED"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { awk -v t="$1" -v n="${2:-1}" 'BEGIN { print t / n / 1000 }'; }

r_varied=$(ratio "$m_varied" "$m_hex_varied")
r_uniform=$(ratio "$m_uniform" "$m_hex_uniform")
r_small=$(ratio "$m_small" "$m_copy")
d_rss=$((m_rss_large - m_rss_demo))
v_varied=$(verdict "$r_varied" 0.5)
v_small=$(verdict "$r_small" 1.2)
v_rss=$(verdict "$d_rss" 1024)

printf '%s\n' "$arrdump"
printf 'medians of %d interleaved runs\n' "$runs"
printf '  arrdump varied largest    %8.1f ms\n' "$(ms "$m_varied")"
printf '  xxd varied largest        %8.1f ms\n' "$(ms "$m_hex_varied")"
printf '  arrdump uniform largest   %8.1f ms\n' "$(ms "$m_uniform")"
printf '  xxd uniform largest       %8.1f ms\n' "$(ms "$m_hex_uniform")"
printf '  arrdump 64 names          %8.3f ms per run (%d runs in a row)\n' \
  "$(ms "$m_small" "$batch")" "$batch"
printf '  cat 64 names              %8.3f ms per run\n' "$(ms "$m_copy" "$batch")"
printf 'ratios of the medians\n'
printf '  arrdump / xxd, varied largest    %s  (target <= 0.5: %s)\n' "$r_varied" "$v_varied"
printf '  arrdump / xxd, uniform largest   %s  (no target: for comparison)\n' "$r_uniform"
printf '  arrdump / cat, 64 names          %s  (target <= 1.2: %s)\n' "$r_small" "$v_small"
printf 'peak RSS\n'
printf '  varied largest %d KB, demo %d KB, difference %d KB  (target <= 1024 KB: %s)\n' \
  "$m_rss_large" "$m_rss_demo" "$d_rss" "$v_rss"

missed=0
for v in "$v_varied" "$v_small" "$v_rss"; do [ "$v" = met ] || missed=1; done
exit "$missed"
