#!/usr/bin/env python3
"""The librarian's edges through the real binaries, one row for each case of the red team's list
(by its numbers), on files that make_fixture writes. usage: edges_test.py BUILD_DIR [sanitized]
"""
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
SANITIZED = len(sys.argv) > 1 and sys.argv.pop(1) == "sanitized"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
ARRTOOL, ARR2JSON, JSON2ARR = (os.path.join(BUILD, n) for n in ("arrtool", "arr2json", "json2arr"))
FIXTURE = os.path.join(BUILD, "make_fixture")


def run(*args, shell_tail=""):
    """Runs a command; shell_tail redirects its streams as a shell would (">&-")."""
    if shell_tail:
        return subprocess.run(["sh", "-c", 'exec "$@" ' + shell_tail, "sh", *args],
                              capture_output=True)
    return subprocess.run(list(args), capture_output=True)


def peak_kib(*args):
    """The status and the peak resident memory of one run."""
    process = subprocess.Popen(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss


def one_line_each(test, *outputs):
    """No byte outside printable ASCII but the line breaks."""
    for output in outputs:
        test.assertRegex(output, rb"^[\x20-\x7e\n]*$")


class Case:
    def __init__(self, test, folder):
        self.t, self.dir = test, folder

    def path(self, name):
        return os.path.join(self.dir, name)

    def demo(self, name="demo.arr"):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        subprocess.run([FIXTURE, "demo", self.path(name)], check=True)
        return self.path(name)

    def plain(self, count, name):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        subprocess.run([FIXTURE, "plain", str(count), self.path(name)], check=True)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


# --- The cases -------------------------------------------------------------------------------------

def waits_and_says(c, command, path, program):
    """command waits for the lock on path that another holds, says so after a second, and
    finishes once the other lets go; with --no-wait it refuses at once."""
    with open(path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        refused = run(*command(["--no-wait"]))
        c.t.assertEqual(refused.returncode, 1, refused.stderr)
        c.t.assertIn(b"another edit of it has not finished", refused.stderr)
        waiting = subprocess.Popen(command([]), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.5)
        c.t.assertIsNone(waiting.poll())
        fcntl.flock(held, fcntl.LOCK_UN)
    out, err = waiting.communicate(timeout=10)
    c.t.assertEqual(waiting.returncode, 0, err)
    c.t.assertEqual(err.decode(), f"{program}: waiting for another edit of {path} to finish\n")
    return out


def one_lock_for_every_writer(c):
    gig = c.demo("gig.arr")
    document = c.path("other.json")
    with open(document, "wb") as f:
        f.write(run(ARR2JSON, c.plain(2, "other.arr")).stdout)
    # json2arr -o waits for an edit of OUT, as the edits wait for each other.
    waits_and_says(c, lambda extra: [JSON2ARR, *extra, "-o", gig, document], gig, "json2arr")
    c.t.assertEqual(c.read("gig.arr"), c.read("other.arr"))
    out = waits_and_says(c, lambda extra: [ARRTOOL, "rename", *extra, gig, "A11", "Tango"], gig,
                         "arrtool")
    c.t.assertEqual(out.decode(), f"{gig}: A11 Arr 0 renamed Tango; 2 arrangements\n")
    # The reproducer: json2arr -o while a rename is between reading and replacing. Neither
    # change is lost unseen: json2arr writes its whole file after the rename, not under it.
    if shutil.which("strace") is None:
        return
    slow = subprocess.Popen(["strace", "-f", "-o", "/dev/null", "-e",
                             "inject=fsync:delay_enter=1500000", ARRTOOL, "rename", gig, "A12",
                             "Slow"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            # the leak checker cannot run under a tracer
                            env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    time.sleep(0.5)
    written = run(JSON2ARR, "-o", gig, document)
    said = slow.communicate(timeout=20)[1]
    c.t.assertEqual((slow.returncode, written.returncode), (0, 0), (said, written.stderr))
    c.t.assertEqual(c.read("gig.arr"), c.read("other.arr"))


def bounded_reads(c):
    lib = c.path("lib")
    c.demo("lib/demo.arr")
    with open(c.path("lib/video.mp4"), "wb") as f:
        f.truncate(2 << 30)  # sparse: quick to make, 2 GiB to read
    for args in (["find", "--tempo", "100-300", lib], ["dupes", lib], ["list", lib],
                 ["verify", lib]):
        status, kib = peak_kib(ARRTOOL, *args)
        c.t.assertIn(status, (0, 1), args)
        if not SANITIZED:
            c.t.assertLess(kib, 20 * 1024, args)
    # A named file that is none keeps its line and status.
    named = run(ARRTOOL, "list", c.path("lib/video.mp4"))
    c.t.assertEqual((named.returncode, named.stderr.decode()),
                    (1, f"arrtool: {c.path('lib/video.mp4')} is not a ZEVA arr file\n"))
    # Standard input that is none, shorter than a header, is passed over as a file is.
    for command in (["find", "--name", "a", "-"], ["dupes", "-"]):
        piped = subprocess.run([ARRTOOL, *command], input=b"hello", capture_output=True)
        c.t.assertEqual((piped.returncode, piped.stdout, piped.stderr), (1, b"", b""), command)
    status, kib = peak_kib(ARR2JSON, c.path("lib/video.mp4"))
    c.t.assertEqual(status, 1)
    if not SANITIZED:
        c.t.assertLess(kib, 20 * 1024)


def write_errors(c):
    demo = c.demo()
    before = c.read("demo.arr")
    for args, tail, status in [
            (["list", demo], ">&-", 1),
            (["delete", demo, "A12"], ">&-", 1),
            (["--help"], ">/dev/full", 1),
            (["--version"], ">/dev/full", 1),
            (["help", "find"], ">/dev/full", 1),
            (["find", "--help"], ">/dev/full", 2),
            (["find", "--tempo", "100-300", demo], ">/dev/full", 2),
            (["diff", demo, c.plain(2, "other.arr")], ">/dev/full", 2),
            (["verify", demo], ">/dev/full", 2),
            (["dupes", demo, demo], ">/dev/full", 2)]:
        with c.t.subTest(args=args, tail=tail):
            result = run(ARRTOOL, *args, shell_tail=tail)
            c.t.assertEqual(result.returncode, status, result.stderr)
            c.t.assertRegex(result.stderr.decode(), r"^arrtool: write error: .*\n$")
    # The delete whose report would be lost is not done.
    c.t.assertEqual(c.read("demo.arr"), before)
    for program in (ARR2JSON, JSON2ARR):
        result = run(program, "--help", shell_tail=">/dev/full")
        c.t.assertEqual(result.returncode, 1)
        c.t.assertIn(b"write error", result.stderr)


def odd_bytes_in_paths(c):
    for name in ("esc\x1b[31mred.arr", "line\nbreak.arr"):
        with c.t.subTest(name=repr(name)):
            folder = c.path("walk")
            shutil.rmtree(folder, ignore_errors=True)
            path = c.demo("walk/" + name)
            shown = "\\x1B" if "\x1b" in name else "\\x0A"
            for args, lines in [(["list", folder], 4), (["find", "--name", "o", folder], 2),
                                (["dupes", folder, path], 11), (["verify", folder], 5),
                                (["rename", path, "A11", "Tango"], 1)]:
                result = run(ARRTOOL, *args)
                one_line_each(c.t, result.stdout, result.stderr)
                c.t.assertEqual(len(result.stdout.splitlines()), lines, args)
                c.t.assertIn(shown, result.stdout.decode())
            result = run(ARRTOOL, "delete", path, "A19")
            one_line_each(c.t, result.stderr)
            c.t.assertIn(shown, result.stderr.decode())
            result = run(ARR2JSON, c.path("walk/" + name + ".missing"))
            one_line_each(c.t, result.stderr)


def csv_formulas(c):
    demo = c.demo()
    for slot, name in (("A11", "=1+2"), ("A12", "@SUM("), ("A13", "-3"), ("A14", "+x")):
        c.t.assertEqual(run(ARRTOOL, "rename", "--", demo, slot, name).returncode, 0)
    rows = run(ARRTOOL, "list", "--csv", demo).stdout.decode().splitlines()[1:]
    c.t.assertEqual([row.split(",")[3] for row in rows], ["'=1+2", "'@SUM(", "'-3", "'+x"])


def temporary_files_passed_over(c):
    c.demo("lib/demo.arr")
    # What a killed save leaves: its temporary file, and the copy of an in-place write.
    shutil.copy(c.path("lib/demo.arr"), c.path("lib/.arrdump-4242-0~"))
    shutil.copy(c.path("lib/demo.arr"), c.path("lib/demo.arr~"))
    for args in (["list", c.path("lib")], ["find", "--name", "o", c.path("lib")]):
        c.t.assertNotIn(b"~", run(ARRTOOL, *args).stdout, args)
    c.t.assertEqual(run(ARRTOOL, "dupes", c.path("lib")).returncode, 1)


def swap_with_itself(c):
    demo = c.demo()
    before = c.read("demo.arr")
    for args in (["swap", demo, "A11", "A11"], ["swap", demo, "A11", "1"],
                 ["swap", "-n", demo, "a11", "A11"]):
        result = run(ARRTOOL, *args)
        c.t.assertEqual(result.returncode, 2, args)
        c.t.assertIn(b"cannot be swapped with itself", result.stderr)
        c.t.assertEqual(result.stdout, b"")
    c.t.assertEqual(c.read("demo.arr"), before)


def exit_codes(c):
    demo = c.demo()
    for args, status in [(["verify", c.path("nope.arr")], 2),
                         (["find", "--name", "x", c.path("nope.arr")], 2),
                         (["delete", demo, "A19"], 2),
                         (["rename", demo, "A11", "Eleven char"], 2),
                         (["move", demo, "A11", "Z9"], 2),
                         (["list", "--bogus", demo], 2),
                         (["delete", c.path("nope.arr"), "1"], 1),
                         (["find", "--name", "zzz", demo], 1),
                         (["verify", c.plain(3, "clean.arr")], 0)]:
        c.t.assertEqual(run(ARRTOOL, *args).returncode, status, args)


def walks_alike(c):
    for name in ("b.arr", "a.arr", "a-c.arr", "a/x.arr"):
        c.plain(2, "lib/" + name)
    for other in ("README.txt", "cover.jpg"):
        with open(c.path("lib/" + other), "wb") as f:
            f.write(b"\xff\xd8 not an arrangement file" if other == "cover.jpg" else b"notes\n")
    lib = c.path("lib")
    listed = run(ARRTOOL, "list", lib)
    c.t.assertEqual((listed.returncode, listed.stderr), (0, b""))
    order = [line.split()[0][len(lib) + 1:] for line in listed.stdout.decode().splitlines()]
    c.t.assertEqual(order, [p for p in ("a-c.arr", "a.arr", "a/x.arr", "b.arr") for _ in "12"])
    verified = run(ARRTOOL, "verify", lib)
    c.t.assertEqual((verified.returncode, verified.stdout, verified.stderr), (0, b"", b""))
    for command in ("list", "find", "dupes", "verify"):
        verbose = run(ARRTOOL, command, "-v", lib)
        c.t.assertIn(b"README.txt is not a ZEVA arr file", verbose.stderr, command)
        c.t.assertIn(b"cover.jpg is not a ZEVA arr file", verbose.stderr, command)
    # A damaged arrangement file is reported, and verify counts it.
    with open(c.path("lib/a.arr"), "r+b") as f:
        f.truncate(100)
    c.t.assertEqual(run(ARRTOOL, "list", lib).returncode, 1)
    c.t.assertIn(b"a.arr is truncated", run(ARRTOOL, "list", lib).stderr)
    c.t.assertEqual(run(ARRTOOL, "verify", lib).returncode, 1)
    c.t.assertIn(b"a.arr is truncated", run(ARRTOOL, "verify", lib).stdout)
    # Tempos of two and three digits line up.
    demo = c.demo()
    subprocess.run(f"'{ARR2JSON}' '{demo}' | jq -c '.arrangements[0].tempo = 90' | "
                   f"'{JSON2ARR}' -o '{c.path('slow.arr')}'", shell=True, check=True)
    rows = run(ARRTOOL, "list", c.path("slow.arr")).stdout.decode().splitlines()
    tempo = len(c.path("slow.arr")) + len("  A11  Pop Ballad  style??  ")
    c.t.assertEqual([row[tempo:tempo + 5] for row in rows], [" 90  ", "140  ", "285  ", "120  "])


def on_one_processor():
    """For a child: this process's first processor alone, where a walk reads each file itself."""
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def walks_ahead_alike(c):
    # More files to a folder than a walk opens ahead of its visits, broken by folders, passed-over
    # names and files that fail each in its own way: a walk on several processors visits them in
    # the same order and says the same as one that opens each file itself.
    names = []
    for n in range(40):
        name = f"lib/{n:02}.arr"
        if n % 9 == 4:
            name = f"lib/{n:02}/inner.arr"  # a folder among the files
        c.plain(1 + n % 3, name)
        names.append(name)
    os.symlink("nowhere.arr", c.path("lib/07.5.arr"))          # a link to nothing
    os.symlink("03.arr", c.path("lib/03.5.arr"))                # a link to a file
    shutil.copy(c.path("lib/10.arr"), c.path("lib/10.arr~"))   # a save's copy: passed over
    with open(c.path("lib/20.arr"), "r+b") as f:
        f.truncate(100)                                         # damaged
    with open(c.path("lib/21.arr"), "wb") as f:
        f.write(b"notes\n")                                     # no arrangement file
    with open(c.path("lib/31/odd.arr"), "wb") as f:
        f.truncate(1024)                                        # whole sectors, no image
    lib = c.path("lib")
    for args in (["list", lib], ["list", "--json", "-v", lib, c.path("lib/03.arr")],
                 ["find", "--tempo", "1-999", "-v", lib], ["find", "--csv", "--name", "x", lib],
                 ["dupes", "-v", lib], ["verify", "-v", lib], ["verify", "--json", lib]):
        ahead = run(ARRTOOL, *args)
        alone = subprocess.run([ARRTOOL, *args], capture_output=True,
                               preexec_fn=on_one_processor)
        c.t.assertEqual((ahead.returncode, ahead.stdout, ahead.stderr),
                        (alone.returncode, alone.stdout, alone.stderr), args)
    listed = run(ARRTOOL, "list", lib)
    order = list(dict.fromkeys(line.split()[0][len(lib) + 1:]
                               for line in listed.stdout.decode().splitlines()))
    c.t.assertEqual(order, sorted({n[len("lib/"):] for n in names} - {"20.arr", "21.arr"} |
                                  {"03.5.arr"}))
    c.t.assertEqual(listed.stderr.decode(),
                    f"arrtool: {lib}/20.arr is truncated: 0 of 3 arrangements read\n")


def messages_name_the_program(c):
    existing = c.demo("e.arr")
    for program, args, line in [
            (ARRTOOL, ["list", c.path("nope.arr")],
             f"arrtool: {c.path('nope.arr')}: No such file or directory\n"),
            (ARRTOOL, ["new", existing], f"arrtool: {existing}: File exists\n"),
            (ARRTOOL, ["list", c.path("my file.arr")],
             f"arrtool: '{c.path('my file.arr')}': No such file or directory\n"),
            (ARR2JSON, [c.path("nope.arr")],
             f"arr2json: {c.path('nope.arr')}: No such file or directory\n"),
            (JSON2ARR, [c.path("nope.json")],
             f"json2arr: {c.path('nope.json')}: No such file or directory\n")]:
        result = run(program, *args)
        c.t.assertEqual(result.stderr.decode(), line, args)


def help_and_options(c):
    whole = run(ARRTOOL, "help")
    c.t.assertEqual((whole.returncode, whole.stdout), (0, run(ARRTOOL, "--help").stdout))
    one = run(ARRTOOL, "help", "find").stdout.decode()
    c.t.assertEqual(run(ARRTOOL, "find", "--help").stdout.decode(), one)
    for words in ("usage: arrtool find", "--tempo LOW[-HIGH]", "-v, --verbose", "Example:\n"):
        c.t.assertIn(words, one)
    c.t.assertEqual(run(ARRTOOL, "help", "frob").returncode, 2)
    fresh = c.path("fresh.arr")
    dry = run(ARRTOOL, "new", "-n", fresh)
    c.t.assertEqual(dry.returncode, 0, dry.stderr)
    c.t.assertFalse(os.path.exists(fresh))
    repeated = run(ARRTOOL, "find", "--json", "--json", c.demo())
    c.t.assertEqual(repeated.returncode, 2)
    c.t.assertIn(b"--json given twice", repeated.stderr)
    demo = c.path("demo.arr")
    twin = c.demo("twin.arr")
    groups = [json.loads(l) for l in run(ARRTOOL, "dupes", "--json", demo, twin).stdout.splitlines()]
    c.t.assertEqual(len(groups), 4)
    c.t.assertEqual(groups[1]["arrangements"],
                    [{"path": demo, "position": 2, "slot": "A12", "name": "Jazz Club"},
                     {"path": twin, "position": 2, "slot": "A12", "name": "Jazz Club"}])
    findings = [json.loads(l) for l in run(ARRTOOL, "verify", "--json", demo).stdout.splitlines()]
    text = run(ARRTOOL, "verify", demo).stdout.decode().splitlines()
    c.t.assertEqual(len(findings), len(text))
    c.t.assertEqual([demo + ": " + f["message"] for f in findings], text)
    c.t.assertIn({"path": demo, "finding": "names_disagree", "position": 4, "slot": "A14",
                  "message": 'A14: the name table says "Rock", the record "Card Rock"'}, findings)


def completion(c):
    c.demo("my song.arr")
    script = os.path.join(SOURCE, "arrtool", "arrtool.bash-completion")
    replies = {}
    for key, words in (("file", 'arrtool delete my'), ("slots", 'arrtool delete "my song.arr" A1'),
                       ("options", "arrtool find --t"), ("subcommands", "arrtool de")):
        program = (f'source "{script}"; PATH="{BUILD}:$PATH"; cd "{c.dir}"; '
                   f'COMP_WORDS=({words}); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); '
                   '_arrtool; printf "%s\\n" "${COMPREPLY[@]}"')
        replies[key] = subprocess.run(["bash", "-c", program], capture_output=True,
                                      text=True).stdout.splitlines()
    c.t.assertEqual(replies["file"], ["my song.arr"])
    c.t.assertEqual(replies["slots"], ["A11", "A12", "A13", "A14"])
    c.t.assertEqual(replies["options"], ["--tempo"])
    c.t.assertEqual(replies["subcommands"], ["delete"])


def docs(c):
    page = os.path.join(SOURCE, "docs", "arrtool.1")
    with open(page) as f:
        source = f.read()
    examples = source.split(".SH EXAMPLES", 1)[1].split(".EX\n", 1)[1].split(".EE", 1)[0]
    os.symlink(os.path.join(SOURCE, "examples"), c.path("examples"))
    environment = dict(os.environ, PATH=BUILD + os.pathsep + os.environ["PATH"])
    for line in examples.replace("\\-", "-").splitlines():
        with c.t.subTest(example=line):
            result = subprocess.run(line, shell=True, cwd=c.dir, env=environment,
                                    capture_output=True, text=True)
            c.t.assertEqual(result.returncode, 1 if line.startswith("arrtool diff") else 0,
                            result.stderr)
            c.t.assertEqual(result.stderr, "")
    for name in ("arrdump.1", "arr2json.1", "json2arr.1"):
        with open(os.path.join(SOURCE, "docs", name)) as f:
            c.t.assertIn(".BR arrtool (1)", f.read().split('.SH "SEE ALSO"', 1)[1], name)
    rendered = rendered_page("json2arr.1")
    c.t.assertIn("[--]", rendered.split("DESCRIPTION", 1)[0])
    c.t.assertRegex(rendered.split("OPTIONS", 1)[1], r"\n\s+--\s+End the options")


def rendered_page(name):
    return subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=300n",
                           os.path.join(SOURCE, "docs", name)], capture_output=True, text=True,
                          check=True).stdout


def synopsis_from_the_table(c):
    usage = [line.strip() for line in run(ARRTOOL, "help").stdout.decode().splitlines()
             if line.startswith("  arrtool ")]
    rendered = rendered_page("arrtool.1")
    synopsis = rendered.split("SYNOPSIS\n", 1)[1].split("DESCRIPTION\n", 1)[0]
    man = [" ".join(line.split()) for line in synopsis.splitlines() if line.strip()]
    man = [line for line in man if line != "arrtool --help | --version"]
    c.t.assertEqual([line.lower() for line in man], [line.lower() for line in usage])
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read().split("## Librarian", 1)[1].split("```\n", 2)[1]
    c.t.assertEqual(readme.splitlines(), usage)
    # Every subcommand's usage line in its misuse is the table's.
    for line in usage:
        name = line.split()[1]
        result = run(ARRTOOL, name, "--bogus")
        c.t.assertIn(f"(usage: {line})", result.stderr.decode(), name)


CASES = [
    ("1, 10", "one lock for every writer, a line after a second, --no-wait",
     one_lock_for_every_writer),
    ("2", "reads bounded by the layout; other files passed over unread", bounded_reads),
    ("3", "output that cannot be written is a write error", write_errors),
    ("4", "names and paths shown printable, one line each", odd_bytes_in_paths),
    ("7", "CSV cells that a spreadsheet would run", csv_formulas),
    ("9", "an edit's temporary file is no arrangement file to a walk", temporary_files_passed_over),
    ("11", "swap of a slot with itself is misuse", swap_with_itself),
    ("12", "exit codes as grep and diff have them", exit_codes),
    ("13", "walks alike: others passed over, damage reported, bytewise order, columns",
     walks_alike),
    ("13", "a walk that opens files ahead visits and says as one that opens each itself",
     walks_ahead_alike),
    ("14", "messages name the program and quote paths with blanks", messages_name_the_program),
    ("17", "help for one subcommand, new -n, --json for dupes and verify, repeated options",
     help_and_options),
    ("17", "the man page's synopsis and the README's are the table's", synopsis_from_the_table),
    ("18", "the completion keeps names with blanks whole and completes slots", completion),
    ("20", "the man page's examples run; SEE ALSO; -- in json2arr.1", docs),
]


class Edges(unittest.TestCase):
    def test_each_case(self):
        for number, what, case in CASES:
            with self.subTest(case=number, what=what):
                folder = tempfile.mkdtemp()
                try:
                    case(Case(self, folder))
                finally:
                    shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
