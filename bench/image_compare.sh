#!/usr/bin/env bash
# arrtool on disk images beside cat and cp, in one run, with the medians side by side:
#   find --tempo 100-120 over 1,000 images of 1.44 MB, each holding 3 arrangement files of 64
#     arrangements, against cat of the images to /dev/null; find's peak memory over 100 and over
#     1,000 images; verify of the same images against that find;
#   list of one image and an edit inside it (delete of one arrangement), against cp of it;
#   on a stick of 1,000 floppies: one value set on floppy 500, against cp and sync of one
#     1.44 MB floppy, and its peak memory; find over the stick, against cat of it;
#   put into an image and an edit inside it, against mcopy of the same file and sync.
# usage: bench/image_compare.sh BUILD_DIR [RUNS]   (a Release build; needs GNU time, mtools)
set -euo pipefail
build=$(cd "$1" && pwd) runs=${2:-5}
command -v /usr/bin/time >/dev/null || { echo "image_compare: needs GNU time" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$build/make_fixture" collection "$dir/files" 3000 64 >/dev/null
mapfile -t files < <(find "$dir/files" -type f -name '*.arr' | sort)
"$build/arrtool" mkimage "$dir/blank.img" --label BENCH >/dev/null
mkdir -p "$dir/images/few"
for ((i = 0; i < 1000; i++)); do
  image=$dir/images/disk$i.img
  [ "$i" -lt 100 ] && image=$dir/images/few/disk$i.img
  cp "$dir/blank.img" "$image"
  "$build/arrtool" put "${files[@]:$((3 * i)):3}" "$image" >/dev/null
done
mapfile -t images < <(find "$dir/images" -type f -name '*.img')
cp "${images[0]}" "$dir/disk.img"
first=$("$build/arrtool" ls "$dir/disk.img" | head -n 1 | cut -d' ' -f1)

# Microseconds of one run of a command line, to /dev/null.
seconds() {
  local start end
  start=$(date +%s%N)
  eval "$1" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.4f", v[int((NR + 1) / 2)] / 1e6 }'; }

declare -A name=(
  [cat]='cat "${images[@]}"'
  [find]='"$build/arrtool" find --tempo 100-120 "$dir/images" || true'
  [verify]='"$build/arrtool" verify "$dir/images" || true'
  [cp]='cp "$dir/disk.img" "$dir/copy.img"'
  [list]='"$build/arrtool" list "$dir/disk.img"'
  [edit]='"$build/arrtool" delete "$dir/edit.img::${first#*::}" 5'
)
order=(cat find verify cp list edit)
declare -A times
for ((run = 0; run < runs; run++)); do
  for key in "${order[@]}"; do
    [ "$key" = edit ] && cp "$dir/disk.img" "$dir/edit.img"
    times[$key]+="$(seconds "${name[$key]}") "
  done
done
declare -A med
for key in "${order[@]}"; do med[$key]=$(tr ' ' '\n' <<<"${times[$key]}" | grep . | median); done

peak() { /usr/bin/time -f %M "$build/arrtool" find --tempo 100-120 "$1" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-44s %9s  %s\n' "1,000 images of 1.44 MB, 3 files each" seconds ratio
printf '%-44s %9s\n' "cat of all images to /dev/null" "${med[cat]}"
printf '%-44s %9s  %sx cat (target <= 1)\n' "arrtool find --tempo 100-120" "${med[find]}" \
  "$(ratio "${med[find]}" "${med[cat]}")"
printf '%-44s %9s  %sx find (target <= 1.1)\n' "arrtool verify" "${med[verify]}" \
  "$(ratio "${med[verify]}" "${med[find]}")"
printf '%-44s %9s KB (100 images) %s KB (1,000 images)\n' "arrtool find, peak memory" \
  "$(peak "$dir/images/few")" "$(peak "$dir/images")"
printf '\n%-44s %9s\n' "one image" seconds
printf '%-44s %9s\n' "cp" "${med[cp]}"
printf '%-44s %9s  %sx cp (target <= 3)\n' "arrtool list disk.img" "${med[list]}" \
  "$(ratio "${med[list]}" "${med[cp]}")"
printf '%-44s %9s  %sx cp (target <= 3)\n' "arrtool delete disk.img::FILE 5" "${med[edit]}" \
  "$(ratio "${med[edit]}" "${med[cp]}")"

# --- A stick of 1,000 floppies, and writes inside an image beside mcopy ------------------------
here=$(cd "$(dirname "$0")" && pwd)
PAIRS=${PAIRS:-$runs}
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
export MTOOLS_SKIP_CHECK=1
"$build/make_fixture" demo "$dir/gig.arr" >/dev/null
cp "$dir/disk.img" "$dir/put.img"
mcopy -i "$dir/put.img" "$dir/gig.arr" ::MCOPY.ARR
row_widths="40 30"
printf '\nmedians of %d pairs\none image: writes against mcopy and sync\n' "$pairs"
compare '"$build/arrtool" put --replace "$dir/gig.arr" "$dir/put.img::PUT.ARR"' \
  'mcopy -o -i "$dir/put.img" "$dir/gig.arr" ::MCOPY.ARR && sync "$dir/put.img"'
row "arrtool put --replace FILE IMAGE::NAME" "mcopy -o + sync" 1.2 1.2
compare '"$build/arrtool" set "$dir/put.img::PUT.ARR" 1 tempo=$((60 + RANDOM % 100))' \
  'mcopy -o -i "$dir/put.img" "$dir/gig.arr" ::MCOPY.ARR && sync "$dir/put.img"'
row "arrtool set IMAGE::NAME 1 tempo=N" "mcopy -o + sync" 1.2 1.2
stride=$((1536 * 1024))
stick=$dir/stick.img
# Each slot holds a floppy of three files, its tail zeros, all of them written as a stick's are.
head -c $((1000 * stride)) /dev/zero >"$stick"
for ((i = 0; i < 1000; i++)); do
  dd if="${images[$i]}" of="$stick" bs=$stride seek="$i" conv=notrunc status=none
done
# Written out before anything is timed: a sync then costs what it costs on a quiet disk.
sync "$stick"
cat "$stick" >/dev/null
gig=$("$build/arrtool" ls "$stick@500" | head -n 1 | cut -d' ' -f1)
cp "${images[0]}" "$dir/floppy.img"

printf '\na stick of 1,000 floppies (1.5 GB)\n'
compare '"$build/arrtool" set "$gig" 1 tempo=$((60 + RANDOM % 100))' \
  'cp "$dir/floppy.img" "$dir/copy.img" && sync "$dir/copy.img"'
row "arrtool set STICK@500::FILE 1 tempo=N" "cp + sync of one floppy" 3 3
printf '  %-40s %8s KB (target < 20480)\n' "arrtool set, peak memory" \
  "$(peak_kb '"$build/arrtool" set "$gig" 1 tempo=120')"
compare '"$build/arrtool" find --tempo 100-120 "$stick" || true' 'cat "$stick"'
row "arrtool find --tempo 100-120 STICK" "cat of the stick" 0.6 0.6
exit "$missed"
