#!/usr/bin/env bash
# Runs the examples of the README's section "JSON form" as a reader would after the Quick
# start: each sh block from the repository's root (here a copy of what a checkout holds that
# the examples read, examples/, with the build as build/), with build/ on the PATH as the
# README says; the plain block that follows a sh block is its exact output.
# usage: json_readme_test.sh README BUILD_DIR
set -euo pipefail
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") build=$(cd "$2" && pwd)
command -v jq >/dev/null || { echo "json_readme_test: the examples need jq (apt-get install jq)" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
root=$dir/root
mkdir -p "$root"
cp -R "$(dirname "$readme")/examples" "$root/examples"
ln -s "$build" "$root/build"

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
  actual=$(cd "$root" && PATH="$PWD/build:$PATH" bash -eo pipefail "$script") || {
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
