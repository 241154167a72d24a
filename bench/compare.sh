#!/usr/bin/env bash
# Times the arrdump binary against tools that do comparable work on the same bytes:
#   the varied largest file (32767 arrangements of random bytes)  against  xxd on that file
#   the same dump into a pipe                                      against  cat of its text into one
#   the uniform largest file (plain records varied a little)       against  xxd on that file
#     (no target: most of its fields keep one value, so it shows less of the formatting)
#   a 64-arrangement file                                          against  cat of that file
# and the peak resident memory of the varied largest file's dump, alone and beside the demo's.
#
# usage: bench/compare.sh [BUILD_DIR]    (default: build; it needs arrdump and make_fixture)
# ARRDUMP=PATH times another arrdump binary; BASELINE=DIR times DIR's arrdump as well, in the
# same rounds (today's build beside a change, say). Each figure is the median of PAIRS (5) pairs
# run back to back; a run of the small file is BATCH (200) invocations in a row, since one takes
# about a millisecond. Exit status 1 when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
batch=${BATCH:-200}
arrdump=${ARRDUMP:-$build/arrdump}
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)/arrdump}
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
for tool in "$arrdump" "$build/make_fixture" ${baseline:+"$baseline"} xxd cat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (Debian: xxd, time)" >&2; exit 2; }
done

# The targets: where a regression trips them and this machine's noise does not; each row's
# wall-clock target, then its processor-time target (see lib.sh).
xxd_target=0.5 xxd_cpu_target=0.5             # varied largest, times xxd
pipe_target=1.6 pipe_both_cpu_target=1.6      # into a pipe, times cat of the same text (1.0 to 1.13, on 15 cores or 2)
pipe_cpu_target=2.5                           # the same, the processor time of the writer (1.45 to 1.6)
small_target=1.3 small_cpu_target=1.3         # 64 arrangements, times cat
rss_target=2048  # KB, the varied largest file
rss_over_demo=1024

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_fixture" varied "$work/varied.arr"
"$build/make_fixture" largest "$work/uniform.arr"
"$build/make_fixture" plain 64 "$work/plain64.arr"
"$arrdump" "$work/varied.arr" >"$work/varied.txt"
demo=$root/examples/demo.arr

# Warm the page cache and the binaries before the first timed run.
for file in "$work/varied.arr" "$work/uniform.arr"; do
  "$arrdump" "$file" >/dev/null
  xxd "$file" >/dev/null
done

batch_of() { printf 'for ((_n = 0; _n < batch; _n++)); do %s >/dev/null; done' "$1"; }
base_line() { [ -n "$baseline" ] && printf '%s' "${1//\"\$arrdump\"/\"\$baseline\"}"; }

printf '%s, medians of %d pairs\n' "$arrdump" "$pairs"
row_widths="36 22"

ours='"$arrdump" "$work/varied.arr"'
compare "$ours" 'xxd "$work/varied.arr"' "$(base_line "$ours")"
row "arrdump varied largest" "xxd" "$xxd_target" "$xxd_cpu_target"
ours='"$arrdump" "$work/varied.arr" | cat'
compare "$ours" 'cat "$work/varied.txt" | cat' "$(base_line "$ours")"
row "arrdump varied largest | cat" "cat its text | cat" "$pipe_target" "$pipe_both_cpu_target"
ours='"$arrdump" "$work/varied.arr"'
measure=cpu_us compare "$ours" 'cat "$work/varied.txt"' "$(base_line "$ours")"
row "  processor time of the writer" "of cat" "$pipe_cpu_target" "$pipe_cpu_target"
ours='"$arrdump" "$work/uniform.arr"'
compare "$ours" 'xxd "$work/uniform.arr"' "$(base_line "$ours")"
row "arrdump uniform largest" "xxd"
ours=$(batch_of '"$arrdump" "$work/plain64.arr"')
compare "$ours" "$(batch_of 'cat "$work/plain64.arr"')" "$(base_line "$ours")"
per=$batch row "arrdump 64 names (per run)" "cat" "$small_target" "$small_cpu_target"

rss_large=$(peak_kb '"$arrdump" "$work/varied.arr"')
rss_demo=$(peak_kb '"$arrdump" "$demo"')
check "$rss_large" "$rss_target"
printf '  peak memory, varied largest %d KB (target <= %d KB: %s)' "$rss_large" "$rss_target" "$v"
check "$((rss_large - rss_demo))" "$rss_over_demo"
printf ', %d KB beyond the demo'"'"'s (target <= %d KB: %s)\n' "$((rss_large - rss_demo))" \
  "$rss_over_demo" "$v"
[ -z "$baseline" ] || printf '  %-36s %d KB\n' "  today's binary" "$(peak_kb '"$baseline" "$work/varied.arr"')"
exit "$missed"
