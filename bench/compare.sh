#!/usr/bin/env bash
# Times the arrdump binary against tools that do comparable work on the same bytes:
#   the largest file (32767 arrangements)  against  xxd on that file
#   a 64-arrangement file                  against  cat of that file
# and compares the peak resident memory of the largest file's dump with the demo's.
#
# usage: bench/compare.sh [BUILD_DIR]    (default: build; it needs arrdump and make_fixture)
# RUNS (default 9) runs of each, interleaved so that a change of machine load hits all alike.
# A run of the small file is BATCH (default 200) invocations in a row: one takes about a
# millisecond, and a single timing of it is mostly noise. Exit status 1 when a target is missed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-9}
batch=${BATCH:-200}
arrdump=$build/arrdump
for tool in "$arrdump" "$build/make_fixture" xxd cat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (Debian: xxd, time)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_fixture" largest "$work/largest.arr"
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
"$arrdump" "$work/largest.arr" >/dev/null
xxd "$work/largest.arr" >/dev/null

large=() hex=() small=() copy=() rss_large=() rss_demo=()
for ((run = 0; run < runs; run++)); do
  large+=("$(time_once "$arrdump" "$work/largest.arr")")
  hex+=("$(time_once xxd "$work/largest.arr")")
  small+=("$(time_batch "$arrdump" "$work/plain64.arr")")
  copy+=("$(time_batch cat "$work/plain64.arr")")
  rss_large+=("$(peak_rss_kb "$arrdump" "$work/largest.arr")")
  rss_demo+=("$(peak_rss_kb "$arrdump" "$demo")")
done

m_large=$(median "${large[@]}") m_hex=$(median "${hex[@]}")
m_small=$(median "${small[@]}") m_copy=$(median "${copy[@]}")
m_rss_large=$(median "${rss_large[@]}") m_rss_demo=$(median "${rss_demo[@]}")

# verdict VALUE LIMIT: "met" when VALUE <= LIMIT.
verdict() {
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then echo "met"; else echo "MISSED"; fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

r_large=$(ratio "$m_large" "$m_hex")
r_small=$(ratio "$m_small" "$m_copy")
d_rss=$((m_rss_large - m_rss_demo))
v_large=$(verdict "$r_large" 1.0)
v_small=$(verdict "$r_small" 1.2)
v_rss=$(verdict "$d_rss" 1024)

printf 'medians of %d interleaved runs\n' "$runs"
printf '  arrdump largest      %8.1f ms\n' "$(awk -v t="$m_large" 'BEGIN { print t / 1000 }')"
printf '  xxd largest          %8.1f ms\n' "$(awk -v t="$m_hex" 'BEGIN { print t / 1000 }')"
printf '  arrdump 64 names     %8.3f ms per run (%d runs in a row)\n' \
  "$(awk -v t="$m_small" -v n="$batch" 'BEGIN { print t / n / 1000 }')" "$batch"
printf '  cat 64 names         %8.3f ms per run\n' \
  "$(awk -v t="$m_copy" -v n="$batch" 'BEGIN { print t / n / 1000 }')"
printf 'ratios of the medians\n'
printf '  arrdump / xxd, largest    %s  (target <= 1.0: %s)\n' "$r_large" "$v_large"
printf '  arrdump / cat, 64 names   %s  (target <= 1.2: %s)\n' "$r_small" "$v_small"
printf 'peak RSS\n'
printf '  largest %d KB, demo %d KB, difference %d KB  (target <= 1024 KB: %s)\n' \
  "$m_rss_large" "$m_rss_demo" "$d_rss" "$v_rss"

missed=0
for v in "$v_large" "$v_small" "$v_rss"; do [ "$v" = met ] || missed=1; done
exit "$missed"
