#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks the installed files, then builds this folder's
# program against the installed library twice, through find_package and through pkg-config, and
# once more with the library's source as a subdirectory of its project, and
# compares what it prints (a few texts, the names and tempos of the bundled example read
# through the installed reader, and a copy of it edited and saved through the library) with
# expected.txt. The saved copy keeps its owner, group, mode and hard link.
# The installed headers are exactly CMake's list (the build's installed-headers.txt), which is
# the README's table of them; the README's examples of the library compile without a warning;
# and a program compiled as C++17 gets one line that says C++20 is needed, whichever header it
# includes.
#
# usage: tests/consumer/check.sh BUILD_DIR [CXX]
set -euo pipefail

build=$(cd "$1" && pwd)
cxx=${2:-c++}
here=$(cd "$(dirname "$0")" && pwd)
demo=$here/../../examples/demo.arr
readme=$here/../../README.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check.sh: $*" >&2; exit 1; }
# Runs a consumer on the example and on a fresh copy of it that has a second hard link, and
# checks that the save kept the copy the file it was.
run_consumer() { # run_consumer PROGRAM OUT
  local copy=$work/edit.arr
  rm -f "$copy" "$work/link.arr"
  cp "$demo" "$copy" && chmod 640 "$copy" && ln "$copy" "$work/link.arr"
  local before
  before=$(stat -c '%i %u:%g %a %h' "$copy")
  "$1" "$demo" "$copy" >"$2"
  [ "$(stat -c '%i %u:%g %a %h' "$copy")" = "$before" ] || fail "$1: the saved file is not the one it was"
  cmp -s "$copy" "$work/link.arr" || fail "$1: the other link does not hold the saved file"
}
# Ninja where it is installed, else CMake's default generator: a fresh machine may lack make.
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libinstrument.a)")
[ -d "$libdir" ] || fail "libinstrument.a not installed"
for file in bin/arrdump bin/arr2json bin/json2arr bin/arrtool share/man/man1/arr2json.1 \
  share/man/man1/json2arr.1 share/man/man1/arrdump.1 share/man/man1/arrtool.1 \
  share/doc/arrdump/LICENSE share/doc/arrdump/CHANGELOG.md \
  "${libdir#"$prefix"/}/cmake/instrument/instrumentConfig.cmake" \
  "${libdir#"$prefix"/}/cmake/instrument/instrumentConfigVersion.cmake" \
  "${libdir#"$prefix"/}/pkgconfig/instrument.pc"; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -z "$(find "$prefix" -name digits.hpp)" ] || fail "an internal header is installed"
# The headers: CMake's one list, what is installed, and the README's table of them.
listed=$(sort "$build/installed-headers.txt")
[ -n "$listed" ] || fail "$build/installed-headers.txt lists no header"
installed=$(cd "$prefix/include/instrument" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$listed" ] ||
  fail "the installed headers are not CMake's list:$(diff <(echo "$listed") <(echo "$installed"))"
tabled=$(awk '/^## The library$/ { inside = 1; next } /^## / { inside = 0 }
  inside && /^\| `instrument\/[a-z0-9_]+\.hpp` \|/ { sub(/^\| `instrument\//, ""); sub(/` .*/, ""); print }' \
  "$readme" | sort)
[ "$tabled" = "$listed" ] ||
  fail "the README's table of headers is not CMake's list:$(diff <(echo "$listed") <(echo "$tabled"))"
# The build's own targets must not leak into the exported ones.
if grep -q arrdump_ "$libdir"/cmake/instrument/*.cmake; then fail "export names a build-only target"; fi

cmake "${generator[@]}" -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$work/configure.log" || { cat "$work/configure.log" >&2; fail "configure failed"; }
cmake --build "$work/cmake" >"$work/build.log" || { cat "$work/build.log" >&2; fail "build failed"; }
run_consumer "$work/cmake/consumer" "$work/cmake.out"
diff -u "$here/expected.txt" "$work/cmake.out" || fail "find_package consumer printed otherwise"

if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs instrument)
  # shellcheck disable=SC2086 # the flags are words
  "$cxx" -std=c++20 "$here/main.cpp" $flags -o "$work/pkg-consumer"
  run_consumer "$work/pkg-consumer" "$work/pkg.out"
  diff -u "$here/expected.txt" "$work/pkg.out" || fail "pkg-config consumer printed otherwise"
else
  echo "check.sh: pkg-config missing, its consumer skipped"
fi

# The README's C++ examples of the library, each as a program: its includes, then its lines as
# the body of main, compiled against the installed package with every warning an error.
snippets=$work/snippets
mkdir -p "$snippets"
awk -v dir="$snippets" '
  /^## / { inside = ($0 == "## The library") }
  inside && /^```cpp$/ { file = dir "/" ++n; next }
  file && /^```$/ { file = ""; next }
  file { print > (file (/^#include/ ? ".head" : ".body")) }
' "$readme"
count=0
for head in "$snippets"/*.head; do
  body=${head%.head}.body
  { cat "$head"; echo 'int main() {'; cat "$body"; echo 'return 0;'; echo '}'; } >"${head%.head}.cpp"
  "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -c -I"$prefix/include" "${head%.head}.cpp" \
    -o "${head%.head}.o" 2>"$work/snippet.log" ||
    { cat "$work/snippet.log" >&2; fail "the README's example $(basename "${head%.head}") does not compile cleanly"; }
  count=$((count + 1))
done
[ "$count" -ge 2 ] || fail "the README's section on the library holds $count C++ examples"
echo "check.sh: the README's $count examples of the library compile without a warning"

# Compiled as C++17, each header says in one line that C++20 is needed, and nothing else: the
# compiler stops there.
needs='the instrument library needs C++20'
while read -r header; do
  printf '#include <instrument/%s>\nint main() { return 0; }\n' "$header" >"$work/old.cpp"
  if "$cxx" -std=c++17 -c -I"$prefix/include" "$work/old.cpp" -o "$work/old.o" 2>"$work/old.log"; then
    fail "instrument/$header compiles as C++17"
  fi
  said=$(grep -E '(^|: )(fatal )?error' "$work/old.log" || true)
  if [ "$(grep -c "$needs" <<<"$said")" != 1 ] || [ "$(grep -v "$needs" <<<"$said" | grep -vc 'instrument-needs-cxx20')" != 0 ]; then
    cat "$work/old.log" >&2
    fail "instrument/$header as C++17: not the one line that C++20 is needed"
  fi
done <"$build/installed-headers.txt"
echo "check.sh: each header compiled as C++17 says that C++20 is needed, and only that"
# As a subdirectory the library must leave the project alone: no build type of its own in the
# cache, nothing but the library built by default, nothing of it installed, and none of its
# other headers within reach.
sub=$work/subdirectory
cmake "${generator[@]}" -S "$here/subdirectory" -B "$sub" -DARRDUMP_SOURCE_DIR="$here/../.." \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/sub-configure.log" ||
  { cat "$work/sub-configure.log" >&2; fail "subdirectory configure failed"; }
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$sub/CMakeCache.txt" || fail "the subdirectory set a build type"
cmake --build "$sub" >"$work/sub-build.log" || { cat "$work/sub-build.log" >&2; fail "subdirectory build failed"; }
# Every library and program that the default build made, and every source that it compiled.
built=$(cd "$sub" && find . -type f \( -name '*.a' -o -name '*.so' -o -perm -u+x \) \
  ! -path './CMakeFiles/*' ! -name '*.sh' | sort | tr '\n' ' ')
[ "$built" = "./arrdump/libinstrument.a ./consumer " ] ||
  fail "the subdirectory built more than the library: $built"
compiled=$(find "$sub" -name '*.o' | sed -E 's|.*/CMakeFiles/([^/]+)\.dir/.*|\1|' | sort -u |
  tr '\n' ' ')
[ "$compiled" = "consumer instrument " ] ||
  fail "the subdirectory compiled more than the library: $compiled"
echo "check.sh: the subdirectory's default build made $built(compiled: $compiled)"
run_consumer "$sub/consumer" "$work/sub.out"
diff -u "$here/expected.txt" "$work/sub.out" || fail "subdirectory consumer printed otherwise"
cmake --install "$sub" --prefix "$work/sub-prefix" >/dev/null
[ -z "$(find "$work/sub-prefix" -type f 2>/dev/null)" ] || fail "the subdirectory installed files"
IFS=";" read -r -a hidden <"$sub/hidden-targets.txt" || true
for target in "${hidden[@]}"; do
  if cmake --build "$sub" --target "$target" >"$work/$target.log" 2>&1; then
    fail "$target: a header that is not the library's public one compiles in a consumer"
  fi
  grep -Eq 'No such file or directory|file not found' "$work/$target.log" ||
    { cat "$work/$target.log" >&2; fail "$target failed for another reason than a missing header"; }
done
echo "check.sh: none of ${#hidden[@]} other headers can be included by a consumer"

echo "check.sh: the library works installed (find_package, pkg-config) and as a subdirectory"
