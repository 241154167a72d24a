#!/usr/bin/env bash
# The commands' way out, through json2arr: an OUT replaced keeps its owner, group, mode,
# extended attributes, ACL and hard links, also when another user runs the command (two
# throwaway user ids, when run as root); symbolic links; standard output; signals during the
# write; long names; a read-only folder; the syncs that make a replacement durable; and failures
# that leave OUT as it was and name OUT, never the temporary file.
# usage: output_test.sh JSON2ARR ARR2JSON MAKE_FIXTURE
set -uo pipefail
json2arr=$(realpath "$1") arr2json=$(realpath "$2") make_fixture=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "SKIP: $*" >&2; }
have() { command -v "$1" >/dev/null; }

"$make_fixture" demo "$work/demo.arr"
"$arr2json" "$work/demo.arr" >"$work/demo.json"
"$make_fixture" plain 4000 "$work/large.arr"
"$arr2json" "$work/large.arr" >"$work/large.json"
chmod 644 "$work"/*
old=$work/old.bin
printf 'the old content\n' >"$old"

# Runs a command: $err and $status hold what it gave, $work/out its output.
run() {
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  err=$(cat "$work/err")
}
temporaries() { find "$1" -maxdepth 1 -name '.arrdump-*' | wc -l; }
# Owner, group, mode and links, then every extended attribute (the ACL is one) of a file.
attributes() {
  stat -c '%u:%g %a %h' "$1"
  if have getfattr; then getfattr -h -d -m - -e hex --absolute-names "$1" 2>/dev/null | tail -n +2; fi
}

# --- OUT keeps what makes it the file it was ------------------------------------------------
# Each case: a name, who runs json2arr, and whether OUT is the same file afterwards ("same":
# written in place) or a new one renamed over it ("new"). A function of the case's name makes
# OUT ($work/NAME/out.arr) and what goes with it.
root=0
[ "$(id -u)" -eq 0 ] && root=1
# Two user ids and a group that no account on this machine has; setpriv runs as them.
owner=64531 other=64532 group=64531
while getent passwd "$owner" >/dev/null || getent passwd "$other" >/dev/null ||
  getent group "$group" >/dev/null; do
  owner=$((owner + 2)) other=$((owner + 1)) group=$owner
done
as() { # as USER COMMAND...: runs COMMAND as that user, in the shared group
  local user=$1
  shift
  if [ "$user" = me ]; then "$@"; else setpriv --reuid="$user" --regid="$user" --groups="$group" "$@"; fi
}

setup_mode() { chmod 640 "$1"; }
setup_group() { chgrp "$group" "$1" && chmod 664 "$1"; }
setup_setuid_of_owner() { chown "$owner:$group" "$1" && chmod 4755 "$1"; }
setup_links() { ln "$1" "$(dirname "$1")/other-name.arr"; }
setup_attributes() { setfattr -n user.note -v kept "$1" && setfacl -m "u:$owner:rw" "$1"; }
# A folder whose default ACL the new file would take, over a file that has no ACL.
setup_default_acl() { setfacl -d -m "u:$owner:rwx" "$(dirname "$1")"; }
# A group-writable shared folder: the file of one user, written by another.
setup_shared() { chown "root:$group" "$(dirname "$1")" && chmod 2775 "$(dirname "$1")"; }
setup_another_owner() { setup_shared "$1" && chown "$owner:$group" "$1" && chmod 664 "$1"; }
setup_setuid_another_owner() { setup_shared "$1" && chown "$owner:$group" "$1" && chmod 6775 "$1"; }
setup_read_only_folder() { chown -R "$other" "$(dirname "$1")" && chmod 555 "$(dirname "$1")"; }

#     name                  runs as  OUT is  needs
cases=(
  "mode                   me       new     -"
  "group                  me       new     -"
  "links                  me       same    -"
  "setuid_of_owner        me       new     root"
  "attributes             me       new     xattr"
  "default_acl            me       new     xattr"
  "another_owner          $other   same    root"
  "setuid_another_owner   $other   same    root"
  "read_only_folder       $other   same    root"
)
for row in "${cases[@]}"; do
  read -r name user expected needs <<<"$row"
  if [ "$needs" = root ] && [ "$root" -eq 0 ]; then skip "$name: needs root for a second user"; continue; fi
  if [ "$needs" = xattr ] && { ! have setfattr || ! have setfacl; }; then
    skip "$name: needs setfattr and setfacl (Debian: attr, acl)"
    continue
  fi
  mkdir "$work/$name"
  out_file=$work/$name/out.arr
  cp "$old" "$out_file"
  if ! "setup_$name" "$out_file"; then fail "$name: cannot set the case up"; continue; fi
  before=$(attributes "$out_file") inode=$(stat -c %i "$out_file")
  run as "$user" "$json2arr" -o "$out_file" "$work/demo.json"
  after=$(attributes "$out_file")
  [ "$status" -eq 0 ] && [ -z "$err" ] || fail "$name: status $status, $err"
  cmp -s "$out_file" "$work/demo.arr" || fail "$name: OUT does not hold the new file"
  if [ "$expected" = same ]; then
    [ "$(stat -c %i "$out_file")" = "$inode" ] || fail "$name: OUT is not the same file"
  else
    [ "$(stat -c %i "$out_file")" != "$inode" ] || fail "$name: OUT was not replaced by a rename"
  fi
  [ "$(temporaries "$work/$name")" -eq 0 ] || fail "$name: a temporary file is left"
  case $name in
  setuid_another_owner)
    # The system takes the bits away when another user writes the file; they never pass to
    # that user.
    [ "$(stat -c %u "$out_file")" = "$owner" ] || fail "$name: the owner changed"
    [ $(($(stat -c '0%a' "$out_file") & 06000)) -eq 0 ] || fail "$name: $(stat -c %a "$out_file")"
    ;;
  links)
    [ "$before" = "$after" ] || fail "$name: was $before, is $after"
    cmp -s "$work/$name/other-name.arr" "$work/demo.arr" || fail "$name: the other link is old"
    ;;
  *) [ "$before" = "$after" ] || fail "$name: was"$'\n'"$before"$'\n'"is"$'\n'"$after" ;;
  esac
done

# Refused: a file of another user that this one may not write, in a folder that it may.
if [ "$root" -eq 1 ]; then
  mkdir "$work/not_writable"
  out_file=$work/not_writable/out.arr
  cp "$old" "$out_file"
  setup_shared "$out_file" && chown "$owner:$group" "$out_file" && chmod 644 "$out_file"
  run as "$other" "$json2arr" -o "$out_file" "$work/demo.json"
  [ "$status" -eq 1 ] && [ "$err" = "json2arr: $out_file: Permission denied" ] || fail "not writable: $status, $err"
  cmp -s "$out_file" "$old" && [ "$(stat -c %u "$out_file")" = "$owner" ] || fail "not writable: OUT changed"
  [ "$(temporaries "$work/not_writable")" -eq 0 ] || fail "not writable: a temporary file is left"
else
  skip "a file of another user: needs root for a second user"
fi

# --- Symbolic links -------------------------------------------------------------------------
mkdir "$work/symlinks" "$work/symlinks/elsewhere"
cd "$work/symlinks" || exit 1
ln -s elsewhere/target.arr dangling
ln -s chain-2 chain-1 && ln -s elsewhere/chained.arr chain-2 && cp "$old" elsewhere/chained.arr
ln -s loop-2 loop-1 && ln -s loop-1 loop-2
ln -s ../elsewhere/relative.arr elsewhere/up-and-back
for link in dangling chain-1 elsewhere/up-and-back; do
  run "$json2arr" -o "$link" "$work/demo.json"
  [ "$status" -eq 0 ] && [ -z "$err" ] || fail "link $link: $status, $err"
  [ -L "$link" ] || fail "link $link: is no longer a link"
  cmp -s "$link" "$work/demo.arr" || fail "link $link: its target does not hold the new file"
done
[ -f elsewhere/target.arr ] && [ -f elsewhere/relative.arr ] || fail "link targets not made"
run "$json2arr" -o loop-1 "$work/demo.json"
[ "$status" -eq 1 ] && [ "$err" = "json2arr: loop-1: the symbolic links lead round in a loop" ] ||
  fail "loop: $status, $err"
[ "$(temporaries .)$(temporaries elsewhere)" = 00 ] || fail "links: a temporary file is left"
cd "$work" || exit 1

# --- Standard output ------------------------------------------------------------------------
run "$json2arr" -o - "$work/demo.json"
[ "$status" -eq 0 ] && cmp -s "$work/out" "$work/demo.arr" && [ ! -e ./- ] || fail "-o -: $status, $err"
"$json2arr" "$work/demo.json" >&- 2>"$work/err"
status=$? err=$(cat "$work/err")
[ "$status" -eq 1 ] &&
  [ "$err" = "json2arr: standard output is closed: give -o OUT or redirect standard output" ] ||
  fail "closed standard output: $status, $err"
# On a pseudo-terminal, through script(1): each way to name the terminal is refused, and no
# byte of the file reaches it.
terminal_line="an arrangement file is not written to a terminal"
for words in "-o /dev/tty|json2arr: /dev/tty is a terminal: a binary file is not written to one" \
  "-o /dev/stdout|json2arr: /dev/stdout is a terminal: a binary file is not written to one" \
  "-o -|json2arr: $terminal_line" "|json2arr: $terminal_line"; do
  option=${words%%|*} line=${words#*|}
  # shellcheck disable=SC2086 # the option is two words or none
  screen=$(script -qec "$json2arr $option $work/demo.json; echo status=\$?" /dev/null </dev/null | tr -d '\r')
  [ "$screen" = "$line"$'\n'"status=1" ] || [ "$screen" = "${line}: give -o OUT or redirect standard output"$'\n'"status=1" ] ||
    fail "terminal ($option): $screen"
done

# --- Names, folders, failures ---------------------------------------------------------------
long=$work/$(printf 'n%.0s' {1..250})
for round in new replaced; do
  run "$json2arr" -o "$long" "$work/demo.json"
  [ "$status" -eq 0 ] && cmp -s "$long" "$work/demo.arr" || fail "250-byte name, $round: $status, $err"
done
run "$json2arr" -o "$work/none/out.arr" "$work/demo.json"
[ "$status" -eq 1 ] && [ "$err" = "json2arr: $work/none/out.arr: No such file or directory" ] ||
  fail "missing folder: $status, $err"

if have strace; then
  # LeakSanitizer cannot run under a tracer; the other sanitizers can.
  strace() { ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 command strace "$@"; }
  mkdir "$work/traced"
  traced=$work/traced/out.arr
  # A failure at each step of the replacement, made by strace: OUT stays as it was, the
  # temporary file goes, and the line names OUT.
  for injected in "write|ENOSPC|No space left on device" "fsync|EIO|Input/output error" \
    "rename,renameat,renameat2|EXDEV|Invalid cross-device link" "fchmod|EPERM|"; do
    IFS='|' read -r calls errno text <<<"$injected"
    cp "$old" "$traced"
    run strace -qq -o /dev/null -e trace="$calls" -e inject="$calls:error=$errno:when=1" \
      "$json2arr" -o "$traced" "$work/demo.json"
    if [ -z "$text" ]; then
      # An attribute that cannot be given: the file is written in place instead.
      [ "$status" -eq 0 ] && cmp -s "$traced" "$work/demo.arr" || fail "$calls $errno: $status, $err"
    else
      [ "$status" -eq 1 ] && [ "$err" = "json2arr: $traced: $text" ] || fail "$calls $errno: $status, $err"
      cmp -s "$traced" "$old" || fail "$calls $errno: OUT changed"
    fi
    [ "$(temporaries "$work/traced")" -eq 0 ] || fail "$calls $errno: a temporary file is left"
  done

  # Durable before exit 0: the new file's data is synced before the rename, and the folder's
  # entry after it.
  cp "$old" "$traced"
  strace -qq -o "$work/trace" -e trace=openat,fsync,rename,renameat,renameat2 \
    "$json2arr" -o "$traced" "$work/demo.json" || fail "durability: json2arr failed"
  folder_fd=$(sed -n 's#^openat(AT_FDCWD, "'"$work"'/traced", O_RDONLY.*O_DIRECTORY.*) = \([0-9]*\)$#\1#p' "$work/trace")
  file_fd=$(sed -n 's#^openat([0-9]*, "\.arrdump-[0-9-]*~", .*O_CREAT.*) = \([0-9]*\)$#\1#p' "$work/trace")
  order=$(grep -E '^(fsync|rename)' "$work/trace" |
    sed -e "s/^fsync($file_fd)/file/" -e "s/^fsync($folder_fd)/folder/" -e 's/^rename[a-z0-9]*(.*/rename/' |
    sed 's/ .*//' | tr '\n' ' ')
  [ -n "$folder_fd" ] && [ -n "$file_fd" ] && [ "$order" = "file rename folder " ] ||
    fail "durability: folder $folder_fd, file $file_fd, order $order"$'\n'"$(cat "$work/trace")"
  # In place (two links): the copy of the previous content is synced first, the file before
  # exit 0, and the copy is gone then.
  ln -f "$traced" "$work/traced/link.arr"
  strace -qq -o "$work/trace" -e trace=pwrite64,ftruncate,fsync "$json2arr" -o "$traced" "$work/demo.json"
  [ "$(grep -oE '^(pwrite64|ftruncate|fsync)' "$work/trace" | uniq | tr '\n' ' ')" = "fsync pwrite64 ftruncate fsync " ] ||
    fail "durability in place: $(cat "$work/trace")"
  [ ! -e "$traced~" ] || fail "durability in place: the copy $traced~ is left"
  # A failure after the first byte is written in place: the line says that the file may be
  # damaged and where its previous content is; a copy left by an earlier failure is kept.
  for step in ftruncate fsync; do
    cp "$old" "$traced" && ln -f "$traced" "$work/traced/link.arr" && rm -f "$traced"~ "$traced".~*~
    [ "$step" = fsync ] && printf 'an older copy\n' >"$traced~"
    kept=$traced~
    [ "$step" = fsync ] && kept=$traced.~1~
    # The file's own fsync comes after the copy's and its folder's.
    when=1
    [ "$step" = fsync ] && when=3
    run strace -qq -o /dev/null -e trace="$step" -e inject="$step:error=EIO:when=$when" \
      "$json2arr" -o "$traced" "$work/demo.json"
    [ "$status" -eq 1 ] &&
      [ "$err" = "json2arr: $traced: Input/output error: the file may now be damaged; its previous content is kept in $kept" ] ||
      fail "in place, $step fails: $status, $err"
    cmp -s "$kept" "$old" || fail "in place, $step fails: $kept does not hold the previous content"
    [ "$step" = ftruncate ] || [ "$(cat "$traced~")" = "an older copy" ] || fail "in place: an older copy was written over"
  done
  rm -f "$work/traced/link.arr" "$traced"~ "$traced".~*~
  # A folder sync that fails after the rename: the line says that the file was replaced.
  cp "$old" "$traced"
  run strace -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2 "$json2arr" -o "$traced" "$work/demo.json"
  [ "$status" -eq 1 ] && cmp -s "$traced" "$work/demo.arr" &&
    [ "$err" = "json2arr: $traced: replaced, but its folder could not be synced, so the replacement may not last a crash: Input/output error" ] ||
    fail "folder sync fails: $status, $err"

  # A signal while the new file is being synced (held there by strace): SIGTERM, SIGINT and
  # SIGHUP take the temporary file away, and OUT stays whole under each, SIGKILL too.
  for signal in TERM INT HUP KILL; do
    rm -f "$work/traced"/.arrdump-*
    cp "$old" "$traced"
    # A job in the background would be started with SIGINT ignored.
    env --default-signal=INT ASAN_OPTIONS=detect_leaks=0 strace -qq -o /dev/null -e trace=fsync \
      -e inject=fsync:delay_enter=2000000 "$json2arr" -o "$traced" "$work/large.json" 2>/dev/null &
    tracer=$!
    child=
    for ((i = 0; i < 500; i++)); do
      # The temporary file is named after its process, and is whole once it is being synced.
      temporary=$(find "$work/traced" -name '.arrdump-*' -size "$(stat -c %s "$work/large.arr")c")
      child=$(basename "$temporary" | sed -n 's/^\.arrdump-\([0-9]*\)-[0-9]*~$/\1/p')
      [ -z "$child" ] || break
      sleep 0.01
    done
    [ -n "$child" ] && kill -s "$signal" "$child"
    { wait "$tracer"; } 2>/dev/null
    signalled=$?
    [ -n "$child" ] || fail "SIG$signal: the temporary file never appeared"
    [ "$signalled" -gt 128 ] || fail "SIG$signal: json2arr was not ended by it ($signalled)"
    cmp -s "$traced" "$old" || fail "SIG$signal: OUT changed"
    if [ "$signal" != KILL ] && [ "$(temporaries "$work/traced")" -ne 0 ]; then
      fail "SIG$signal: the temporary file is left"
    fi
  done
else
  skip "failures, durability and signals: need strace"
fi

# --- A write-protected file: refused, also in place and through a link ----------------------
mkdir "$work/protected"
cp "$old" "$work/protected/out.arr" && chmod 444 "$work/protected/out.arr"
ln -s out.arr "$work/protected/link.arr" && ln "$work/protected/out.arr" "$work/protected/hard.arr"
for target in out.arr link.arr; do
  run "$json2arr" -o "$work/protected/$target" "$work/demo.json"
  [ "$status" -eq 1 ] && [ "$err" = "json2arr: $work/protected/$target is write-protected" ] || fail "write-protected $target: $status, $err"
  cmp -s "$work/protected/out.arr" "$old" || fail "write-protected $target: it changed"
done
[ "$(temporaries "$work/protected")" -eq 0 ] || fail "write-protected: a temporary file is left"

# --- A read-only folder, as its owner -------------------------------------------------------
# (The case table above runs it for a second user, when run as root; this one runs anywhere
# but as root, which may write any folder.)
if [ "$root" -eq 0 ]; then
  mkdir "$work/read-only" && cp "$old" "$work/read-only/out.arr" && chmod 555 "$work/read-only"
  run "$json2arr" -o "$work/read-only/out.arr" "$work/demo.json"
  [ "$status" -eq 0 ] && cmp -s "$work/read-only/out.arr" "$work/demo.arr" || fail "read-only folder: $status, $err"
  chmod 755 "$work/read-only"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "output_test: all passed"
