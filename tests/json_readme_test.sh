#!/usr/bin/env bash
# Runs the examples of the README's section "JSON form" as they stand: each sh block in a
# folder that holds what the text says (collection/ with the example and a file of two plain
# arrangements, examples/demo.arr), the commands of the build on the PATH; the plain block that
# follows a sh block is its exact output.
# usage: json_readme_test.sh README BUILD_DIR DEMO_ARR
set -euo pipefail
readme=$1 build=$(cd "$2" && pwd) demo=$3
command -v jq >/dev/null || { echo "json_readme_test: the examples need jq (apt-get install jq)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/collection" "$dir/examples"
cp "$demo" "$dir/collection/demo.arr"
cp "$demo" "$dir/examples/demo.arr"
"$build/make_fixture" plain 2 "$dir/collection/plain.arr"

# The section's fenced blocks, each in a file of its own: N.sh or N.out.
awk -v dir="$dir" '
  /^## / { inside = ($0 == "## JSON form") }
  inside && /^```/ {
    if (block) { block = ""; next }
    kind = ($0 == "```sh") ? "sh" : ($0 == "```") ? "out" : "other"
    block = dir "/block-" sprintf("%02d", ++n) "." kind
    printf "" > block
    next
  }
  inside && block { print > block }
' "$readme"

ran=0 failed=0
for script in "$dir"/block-*.sh; do
  expected=${script%.sh}
  expected="${expected%-*}-$(printf '%02d' $((10#${expected##*-} + 1))).out"
  actual=$(cd "$dir" && PATH="$build:$PATH" bash -eo pipefail "$script") || {
    echo "failed: $(cat "$script")"; failed=$((failed + 1)); continue; }
  ran=$((ran + 1))
  if [ -f "$expected" ] && [ "$actual" != "$(cat "$expected")" ]; then
    echo "the output of"; cat "$script"; echo "differs from the README's:"
    diff <(printf '%s\n' "$actual") "$expected" || true
    failed=$((failed + 1))
  fi
done
echo "$ran examples ran, $failed failed"
[ "$ran" -ge 2 ] && [ "$failed" -eq 0 ]
