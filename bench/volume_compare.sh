#!/usr/bin/env bash
# arrtool on a stick and on large folders, with the medians side by side:
#   one tempo changed on floppy 500 of a raw stick of 1,000 floppies (1.5 GB, sparse), against
#     cp + sync of one 1.44 MB floppy; its peak memory (target: at most 3x, under 20 MB);
#   ls of a folder of 4,000 and of 16,000 files inside one FAT16 image: the time grows with the
#     files, not with their square (target: the ratio of the two at most 5, for 4x the files);
#   the peak memory of ls over folders nested 1,000 and 2,846 deep, and over a 4 GB FAT16 image
#     that is sparse on disk (the volume is read by sector, never whole).
# usage: bench/volume_compare.sh BUILD_DIR [RUNS]   (a Release build; needs GNU time and mtools)
set -euo pipefail
build=$(cd "$1" && pwd) runs=${2:-5}
command -v /usr/bin/time >/dev/null || { echo "volume_compare: needs GNU time" >&2; exit 1; }
export PATH=$PATH:/usr/sbin:/sbin MTOOLS_SKIP_CHECK=1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$build/make_fixture" collection "$dir/files" 1 64 >/dev/null
song=$(find "$dir/files" -type f -name '*.arr' | head -n 1)
cp "$song" "$dir/GIG.ARR"
"$build/arrtool" mkimage "$dir/floppy.img" >/dev/null
# Every slot formatted: the floppy's first 32 KB (boot sector, FATs, root) and zeros behind.
stride=$((1536 * 1024))
truncate -s $((1000 * stride)) "$dir/stick.img"
for ((n = 0; n < 1000; n++)); do
  dd if="$dir/floppy.img" of="$dir/stick.img" bs=32K count=1 seek=$((n * stride / 32768)) \
    conv=notrunc status=none
done
"$build/arrtool" put "$dir/GIG.ARR" "$dir/stick.img@500" >/dev/null

# The folders of small files: one cluster each, the names 8.3.
mkdir "$dir/small"
for ((n = 0; n < 16000; n++)); do printf '%s' "$n" >"$dir/small/F$n.TXT"; done
for image in few many; do
  mkfs.fat -C -F 16 "$dir/$image.img" 65536 >/dev/null
  mmd -i "$dir/$image.img" ::SONGS
done
(cd "$dir/small" && printf 'F%d.TXT\n' $(seq 0 3999) | xargs sh -c 'mcopy -i "$0" "$@" ::SONGS/' \
  "$dir/few.img" && ls | xargs sh -c 'mcopy -i "$0" "$@" ::SONGS/' "$dir/many.img")

# Folders nested DEPTH deep, a file in the deepest, in a FAT16 image; mmd takes them in batches.
nested() {
  local image=$dir/nested$1.img path="" batch=()
  mkfs.fat -C -F 16 "$image" 65536 >/dev/null
  for ((n = 0; n < $1; n++)); do
    path+=/A
    batch+=("::$path")
    if [ ${#batch[@]} -eq 100 ]; then mmd -i "$image" "${batch[@]}"; batch=(); fi
  done
  [ ${#batch[@]} -eq 0 ] || mmd -i "$image" "${batch[@]}"
  mcopy -i "$image" "$dir/GIG.ARR" "::$path/GIG.ARR"
}
nested 1000
nested 2846
mkfs.fat -C -F 16 -s 128 "$dir/huge.img" 4190000 >/dev/null
mcopy -i "$dir/huge.img" "$dir/GIG.ARR" ::GIG.ARR

seconds() {
  local start end
  start=$(date +%s%N)
  eval "$1" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", v[int((NR + 1) / 2)] / 1e6 }'; }

tempo=100
declare -A name=(
  [cp]='cp "$dir/floppy.img" "$dir/copy.img" && sync'
  [edit]='"$build/arrtool" set "$dir/stick.img@500::GIG.ARR" 1 tempo=$((tempo += 1))'
  [few]='"$build/arrtool" ls "$dir/few.img"'
  [many]='"$build/arrtool" ls "$dir/many.img"'
)
order=(cp edit few many)
declare -A times
for ((run = 0; run < runs; run++)); do
  for key in "${order[@]}"; do times[$key]+="$(seconds "${name[$key]}") "; done
done
declare -A med
for key in "${order[@]}"; do med[$key]=$(tr ' ' '\n' <<<"${times[$key]}" | grep . | median); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# Exit 1 where a target is missed, so that CI's bench step fails.
missed=0
check() { awk -v v="$1" -v t="$2" 'BEGIN { exit !(v <= t) }' || missed=1; }
peak_of() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
peak=$(peak_of "$build/arrtool" set "$dir/stick.img@500::GIG.ARR" 1 tempo=90)

printf '%-48s %9s  %s\n' "a raw stick of 1,000 floppies" seconds ratio
printf '%-48s %9s\n' "cp + sync of one 1.44 MB floppy" "${med[cp]}"
printf '%-48s %9s  %sx cp + sync (target <= 3)\n' "arrtool set STICK@500::GIG.ARR 1 tempo=N" \
  "${med[edit]}" "$(ratio "${med[edit]}" "${med[cp]}")"
printf '%-48s %9s KB (target < 20480)\n' "arrtool set, peak memory" "$peak"
printf '\n%-48s %9s\n' "a folder of files inside a FAT16 image" seconds
printf '%-48s %9s\n' "arrtool ls, the folder of 4,000 files" "${med[few]}"
printf '%-48s %9s  %sx the 4,000 (target <= 5)\n' "arrtool ls, the folder of 16,000 files" \
  "${med[many]}" "$(ratio "${med[many]}" "${med[few]}")"
printf '\n%-48s %9s\n' "peak memory of arrtool ls" KB
printf '%-48s %9s\n' "folders nested 1,000 deep" "$(peak_of "$build/arrtool" ls "$dir/nested1000.img")"
printf '%-48s %9s\n' "folders nested 2,846 deep" "$(peak_of "$build/arrtool" ls "$dir/nested2846.img")"
printf '%-48s %9s  (%s KB on disk)\n' "a 4 GB FAT16 image" "$(peak_of "$build/arrtool" ls "$dir/huge.img")" \
  "$(du -k "$dir/huge.img" | cut -f1)"
check "$(ratio "${med[edit]}" "${med[cp]}")" 3
check "$peak" 20480
check "$(ratio "${med[many]}" "${med[few]}")" 5
exit "$missed"
