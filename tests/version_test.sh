#!/usr/bin/env bash
# The version is CMake's project version, and every place that shows it agrees: each command's
# --version, the footer of each manual page and the changelog's newest release.
# usage: version_test.sh VERSION BUILD_DIR SOURCE_DIR
set -euo pipefail
version=$1 build=$2 source=$3
failed=0
fail() { echo "version_test: $*" >&2; failed=1; }
for command in arrtool arr2json json2arr; do
  said=$("$build/$command" --version)
  [ "$said" = "$command (arrdump) $version" ] || fail "$command --version says '$said'"
done
for page in "$source"/docs/*.1; do
  grep -q "^\.TH [A-Z0-9]* 1 \"[^\"]*\" \"arrdump $version\"" "$page" ||
    fail "$(basename "$page") does not name arrdump $version: $(head -n 1 "$page")"
done
newest=$(grep -m 1 -E '^## \[[0-9]' "$source/CHANGELOG.md" || true)
[[ $newest == "## [$version] - "* ]] || fail "CHANGELOG.md's newest release is '$newest'"
[ "$failed" -eq 0 ] && echo "version_test: $version everywhere"
