#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks the installed files, then builds this folder's
# program against the installed library twice, through find_package and through pkg-config, and
# once more with the library's source as a subdirectory of its project, and
# compares what it prints (a few texts, and the names and tempos of the bundled example read
# through the installed reader) with expected.txt.
#
# usage: tests/consumer/check.sh BUILD_DIR [CXX]
set -euo pipefail

build=$(cd "$1" && pwd)
cxx=${2:-c++}
here=$(cd "$(dirname "$0")" && pwd)
demo=$here/../../examples/demo.arr
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check.sh: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libinstrument.a)")
[ -d "$libdir" ] || fail "libinstrument.a not installed"
for file in bin/arrdump bin/arr2json bin/json2arr include/instrument/instrument.hpp \
  include/instrument/arrangement.hpp include/instrument/fields.hpp share/man/man1/arr2json.1 share/man/man1/json2arr.1 \
  share/man/man1/arrdump.1 \
  "${libdir#"$prefix"/}/cmake/instrument/instrumentConfig.cmake" \
  "${libdir#"$prefix"/}/cmake/instrument/instrumentConfigVersion.cmake" \
  "${libdir#"$prefix"/}/pkgconfig/instrument.pc"; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
# The build's own targets must not leak into the exported ones.
if grep -q arrdump_ "$libdir"/cmake/instrument/*.cmake; then fail "export names a build-only target"; fi

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$work/configure.log" || { cat "$work/configure.log" >&2; fail "configure failed"; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log" >&2; fail "build failed"; }
"$work/cmake/consumer" "$demo" >"$work/cmake.out"
diff -u "$here/expected.txt" "$work/cmake.out" || fail "find_package consumer printed otherwise"

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs instrument)
  # shellcheck disable=SC2086 # the flags are words
  "$cxx" -std=c++20 "$here/main.cpp" $flags -o "$work/pkg-consumer"
  "$work/pkg-consumer" "$demo" >"$work/pkg.out"
  diff -u "$here/expected.txt" "$work/pkg.out" || fail "pkg-config consumer printed otherwise"
else
  echo "check.sh: pkg-config missing, its consumer skipped"
fi
# As a subdirectory the library must leave the project alone: no build type of its own in the
# cache, none of its commands built by default, nothing of it installed.
sub=$work/subdirectory
cmake -S "$here/subdirectory" -B "$sub" -DARRDUMP_SOURCE_DIR="$here/../.." \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/sub-configure.log" ||
  { cat "$work/sub-configure.log" >&2; fail "subdirectory configure failed"; }
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$sub/CMakeCache.txt" || fail "the subdirectory set a build type"
cmake --build "$sub" >"$work/sub-build.log" || { cat "$work/sub-build.log" >&2; fail "subdirectory build failed"; }
[ ! -e "$sub/arrdump/arrdump" ] || fail "the subdirectory built arrdump by default"
"$sub/consumer" "$demo" >"$work/sub.out"
diff -u "$here/expected.txt" "$work/sub.out" || fail "subdirectory consumer printed otherwise"
cmake --install "$sub" --prefix "$work/sub-prefix" >/dev/null
[ -z "$(find "$work/sub-prefix" -type f 2>/dev/null)" ] || fail "the subdirectory installed files"

echo "check.sh: the library works installed (find_package, pkg-config) and as a subdirectory"
