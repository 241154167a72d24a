#!/usr/bin/env bash
# One model of the file's parts: where the gap ends and the tail begins is the same answer in
# arr2json's document, arrtool diff (text and --json) and arrtool verify, for a file without
# arrangements whose name table's place lies 8 bytes behind the header, 20 bytes behind it in all.
# usage: file_parts_test.sh ARR2JSON ARRTOOL MAKE_FIXTURE
set -uo pipefail
arr2json=$1 arrtool=$2 make_fixture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$make_fixture" samples "$work/samples" || exit 1
a=$work/a.arr
cp "$work/samples/gap-without-names.arr" "$a"
document=$("$arr2json" "$a")
[[ $document == *'"gap":"C0C1C2C3C4C5C6C7","tail":"C8C9CACBCCCDCECFD0D1D2D3"'* ]] || fail "arr2json: $document"
[ "$("$arrtool" verify "$a")" = "$a: 8 bytes between the header and the name table
$a: 12 bytes behind the name table's place" ] || fail "verify: $("$arrtool" verify "$a")"

# A document that puts all of it behind the border, as arr2json wrote such files before, gives the
# same file back: with no names and no records the parts lie back to back.
json2arr=$(dirname "$arr2json")/json2arr
earlier=${document/'"gap":"C0C1C2C3C4C5C6C7","tail":"'/'"gap":"","tail":"C0C1C2C3C4C5C6C7'}
printf '%s' "$earlier" | "$json2arr" -o "$work/earlier.arr" && cmp -s "$a" "$work/earlier.arr" ||
  fail "json2arr of the earlier document"

# A byte changed on each side of the border: each is named by the member that holds it.
#   offset  member
cases=(
  "35       gap"
  "39       gap"
  "40       tail"
  "51       tail"
)
for row in "${cases[@]}"; do
  read -r offset member <<<"$row"
  b=$work/b-$offset.arr
  cp "$a" "$b"
  printf '\0' | dd of="$b" bs=1 seek="$offset" conv=notrunc status=none
  text=$("$arrtool" diff "$a" "$b")
  [[ $text == "$member: "* ]] || fail "diff at $offset: $text"
  json=$("$arrtool" diff --json "$a" "$b" | sed 1d) # behind the line of the files
  [[ $json == '{"change":"file","path":"'"$member"'"'* ]] || fail "diff --json at $offset: $json"
  [[ $document == *"\"$member\":"* ]] || fail "$member is not a member of arr2json's document"
done

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "file_parts_test: all passed"
