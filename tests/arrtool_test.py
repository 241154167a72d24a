#!/usr/bin/env python3
"""arrtool through its binary, on files that make_fixture writes.

The editing subcommands are checked against a model of the file written here, apart from the
library (the layout as bytes: a 32-byte header, names_size / 10 names of 10 bytes at
names_offset, then the 131-byte records), and against the JSON route (arr2json | jq |
json2arr). usage: arrtool_test.py BUILD_DIR
"""
import csv
import io
import json
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

import readme_session

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL = os.path.join(BUILD, "arrtool")
FIXTURE = os.path.join(BUILD, "make_fixture")
ARRDUMP = os.path.join(BUILD, "arrdump")
ARR2JSON = os.path.join(BUILD, "arr2json")
JSON2ARR = os.path.join(BUILD, "json2arr")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
NAME, RECORD = 10, 131


# --- The model -----------------------------------------------------------------------------------

class Model:
    """A file as its parts; names_size moves by 10 an arrangement, all else stays."""

    def __init__(self, data):
        self.header = bytearray(data[:32])
        offset, size = struct.unpack_from("<ii", data, 16)
        count = max(int(size / 10) & 0xFFFF if size >= 0 else 0, 0)
        assert count < 0x8000 and offset >= 32 or count == 0
        records = offset + NAME * count
        self.gap = data[32:offset] if count else b""
        self.items = [(data[offset + NAME * i:offset + NAME * (i + 1)],
                       data[records + RECORD * i:records + RECORD * (i + 1)]) for i in range(count)]
        self.tail = data[records + RECORD * count:] if count else data[32:]

    def bytes(self):
        return (bytes(self.header) + self.gap + b"".join(n for n, _ in self.items) +
                b"".join(r for _, r in self.items) + self.tail)

    def resized(self, items):
        size = struct.unpack_from("<i", self.header, 20)[0] + 10 * (len(items) - len(self.items))
        struct.pack_into("<i", self.header, 20, size)
        self.items = items
        return self


def name_bytes(text):
    # Names are written padded with blanks, as the instrument pads its own.
    return text.encode().ljust(NAME, b" ")


def renamed(item, text):
    return name_bytes(text), name_bytes(text) + item[1][NAME:]


def fixture(*args):
    subprocess.run([FIXTURE, *args], check=True)


def run(*args):
    return subprocess.run([ARRTOOL, *args], capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def json_route(path, program, out):
    """arr2json PATH | jq PROGRAM | json2arr -o OUT"""
    subprocess.run(f"'{ARR2JSON}' '{path}' | jq -c '{program}' | '{JSON2ARR}' -o '{out}'",
                   shell=True, check=True)


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def demo(self, name="demo.arr"):
        fixture("demo", self.path(name))
        return self.path(name)

    def plain(self, count, name):
        fixture("plain", str(count), self.path(name))
        return self.path(name)

    # A file with bytes between the header and the table, behind the records, and an odd size.
    def odd(self, name="odd.arr"):
        data = bytearray(read(self.plain(5, name)))
        struct.pack_into("<ii", data, 16, 40, 55)
        data = data[:32] + bytes(range(1, 9)) + data[32:] + b"tail bytes"
        data[4] = 0x42
        for i in range(5):  # records of their own, so that moves show
            data[40 + 50 + RECORD * i + 14] = 10 * i
        write(self.path(name), bytes(data))
        return self.path(name)


class Operations(Files):
    def check(self, path, args, change):
        """Runs arrtool on a copy of path and compares with the model changed by change."""
        expected = change(Model(read(path))).bytes()
        result = run(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 1, result.stdout)
        self.assertEqual(read(path), expected, args)

    def test_table_of_operations_against_the_model(self):
        other = self.plain(3, "other.arr")
        src = Model(read(other)).items
        cases = [
            ("delete", ["A12"], lambda m: m.resized(m.items[:1] + m.items[2:])),
            ("delete", ["A11-A12,A14"], lambda m: m.resized(m.items[2:3] + m.items[4:])),
            ("delete", ["1-5"], lambda m: m.resized([])),
            ("swap", ["A11", "5"], lambda m: m.resized([m.items[4]] + m.items[1:4] + [m.items[0]])),
            ("move", ["A11", "A13"], lambda m: m.resized(m.items[1:3] + m.items[:1] + m.items[3:])),
            ("move", ["4-5", "1"], lambda m: m.resized(m.items[3:] + m.items[:3])),
            ("move", ["A15,A11", "A12"],
             lambda m: m.resized(m.items[1:2] + [m.items[4], m.items[0]] + m.items[2:4])),
            ("rename", ["A13", "New Name"],
             lambda m: m.resized(m.items[:2] + [renamed(m.items[2], "New Name")] + m.items[3:])),
            ("copy-in", ["A11-A12", "$", "A14"],
             lambda m: m.resized(m.items[:3] + src[:2])),
            ("copy-in", ["A13", "$"], lambda m: m.resized(m.items + src[2:3])),
            ("copy-self", ["A11,A11", "$", "A12"],
             lambda m: m.resized(m.items[:1] + [m.items[0]] * 2 + m.items[3:])),
            ("copy-insert", ["A11-A12", "$", "A12"],
             lambda m: m.resized(m.items[:1] + src[:2] + m.items[1:])),
            ("copy-insert", ["A13", "$", "6"], lambda m: m.resized(m.items + src[2:3])),
        ]
        for command, args, change in cases:
            with self.subTest(command=command, args=args):
                path = self.odd()
                if command == "copy-in":
                    argv = ["copy", other, args[0], path, *args[2:]]
                elif command == "copy-self":
                    argv = ["copy", path, args[0], path, *args[2:]]
                elif command == "copy-insert":
                    argv = ["copy", "--insert", other, args[0], path, *args[2:]]
                else:
                    argv = [command, path, *args]
                self.check(path, argv, change)

    def test_against_the_json_route(self):
        demo = self.demo()
        routes = [
            (["delete", "A12"],
             "del(.names[1]) | del(.arrangements[1]) | .header.names_size -= 10"),
            (["swap", "A11", "A14"],
             ".names |= [.[3], .[1], .[2], .[0]] | .arrangements |= [.[3], .[1], .[2], .[0]]"),
            (["rename", "a12", "Bebop"],
             '.names[1] = "Bebop     " | .arrangements[1].name = "Bebop     "'),
            (["copy", demo, "A13", "$", "A11"],
             ".names[0] = .names[2] | .arrangements[0] = .arrangements[2]"),
        ]
        for args, program in routes:
            with self.subTest(args=args):
                path = self.demo("edited.arr")
                json_route(path, program, self.path("route.arr"))
                argv = [path if a == "$" else a for a in args]
                argv.insert(1, path) if args[0] != "copy" else None
                result = run(*argv)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(path), read(self.path("route.arr")))

    def test_set_agrees_with_the_json_route(self):
        # (arrtool set's MEMBER=VALUE, the jq program on the same arrangement); names are
        # written padded with blanks, as the instrument writes them.
        members = [
            ("tempo=126", ".tempo = 126"),
            ("split=C5", '.split = "C5"'),
            ("style=p11", '.style = "P11"'),
            ("tracks[1].volume=90", ".tracks[1].volume = 90"),
            ("tracks[3].muted=false", ".tracks[3].muted = false"),
            ("tracks[0].pan=L05", '.tracks[0].pan = "L05"'),
            ("vel_windows[0].top=100", ".vel_windows[0].top = 100"),
            ("fill1_change=1->2", '.fill1_change = "1->2"'),
            ("name=Bossa", '.name = "Bossa     "'),
        ]
        for value, program in members:
            with self.subTest(value=value):
                path = self.demo("set.arr")
                extra = ' | .names[1] = "Bossa     "' if value.startswith("name=") else ""
                json_route(path, f".arrangements[1] |= ({program}){extra}", self.path("route.arr"))
                result = run("set", path, "A12", value)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(path), read(self.path("route.arr")))
        # Several at once, in several arrangements.
        path = self.demo("set.arr")
        json_route(path, ".arrangements[0:2] |= map(.tempo = 126 | .split = \"C5\")",
                   self.path("route.arr"))
        result = run("set", path, "A11-A12", "tempo=126", "split=C5")
        self.assertEqual(result.stdout,
                         f"{path}: A11 Pop Ballad, A12 Jazz Club: tempo 126, split C5 set; "
                         "4 arrangements\n")
        self.assertEqual(read(path), read(self.path("route.arr")))

    def test_set_is_all_or_none(self):
        demo = self.demo()
        before = read(demo)
        for values, words in [(["split=C5", "tempo=300"], "tempo: 300 is not in 30..285"),
                              (["tempo=126", "tracks[9].volume=1"], "tracks[9]"),
                              (["tempo=126", "bogus=1"], "bogus"),
                              (["tempo"], "tempo is no MEMBER=VALUE")]:
            with self.subTest(values=values):
                result = run("set", demo, "A11-A14", *values)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(read(demo), before)

    def test_what_it_says_and_dry_runs(self):
        demo = self.demo()
        before = read(demo)
        dry = run("delete", "-n", demo, "A14")
        self.assertEqual((dry.returncode, dry.stdout), (0, "- A14 Rock\n"))
        self.assertEqual(read(demo), before)
        done = run("delete", demo, "A14")
        self.assertEqual(done.stdout, f"{demo}: A14 Rock deleted; 3 arrangements\n")
        created = self.path("new.arr")
        self.assertEqual(run("new", created).stdout, f"{created}: created; 0 arrangements\n")
        self.assertEqual(read(created), b"ZEVA" + b"\0" * 12 + struct.pack("<ii", 32, 0) +
                         b"\0" * 8)
        self.assertEqual(run("new", created).returncode, 1)
        fresh = self.path("fresh.arr")
        copied = run("copy", demo, "A12-A13", fresh)
        self.assertEqual(copied.stdout, f"{fresh}: A12 Jazz Club, A13 Latin from {demo} copied "
                                        "to A11-A12; 2 arrangements\n")

    def test_refusals_change_nothing(self):
        fixture("samples", self.path("samples"))
        demo = self.demo()
        before = read(demo)
        cases = [
            (["delete", demo, "A15"], 2, "A15: there is no such slot; the positions run 1 to 4"),
            (["delete", demo, "A12,A12"], 2, "A12 is named twice"),
            (["rename", demo, "1", "Caf\u00e9"], 2, "is not a name"),
            (["rename", demo, "1", "Eleven char"], 2, "is not a name"),
            (["move", demo, "A11-A12", "4"], 2, "no position 4"),
            (["swap", demo, "A11", "1"], 2, "cannot be swapped with itself"),
            (["swap", demo, "A11"], 2, "usage: arrtool swap"),
            (["delete", "--bogus", demo, "1"], 2, "unknown option --bogus"),
            (["delete", self.path("samples/table-in-header.arr"), "1"], 1,
             "cannot be edited: its name table at offset 0 lies inside the header"),
            (["delete", self.path("samples/cut-in-record.arr"), "1"], 1,
             "is truncated: 1 of 3 arrangements read"),
            (["delete", self.path("missing.arr"), "1"], 1, "No such file or directory"),
        ]
        for args, status, words in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertEqual(read(demo), before)
        # A label that names two positions, in a file of 200.
        big = self.plain(150, "big.arr")
        result = run("delete", big, "A11")
        self.assertIn("A11 names positions 1 and 129", result.stderr)
        self.assertEqual(run("delete", big, "b11").stdout,
                         f"{big}: B11 Arr 64 deleted; 149 arrangements\n")

    def test_random_sequence_then_its_inverse_gives_the_original_bytes(self):
        rng = random.Random(2026)
        files = [self.demo("a.arr"), self.plain(9, "b.arr"), self.odd("c.arr")]
        originals = {f: read(f) for f in files}
        undo = []
        for step in range(60):
            path = rng.choice(files)
            count = len(Model(read(path)).items)
            kind = rng.choice(["swap", "move", "rename", "delete", "copy"])
            if count < 2 and kind != "copy":
                kind = "copy"
            if kind == "swap":
                a, b = rng.sample(range(1, count + 1), 2)
                run_ok = run("swap", path, str(a), str(b))
                undo.append(["swap", path, str(a), str(b)])
            elif kind == "move":
                n = rng.randint(1, count - 1)
                first = rng.randint(1, count - n + 1)
                at = rng.randint(1, count - n + 1)
                run_ok = run("move", path, f"{first}-{first + n - 1}", str(at))
                undo.append(["move", path, f"{at}-{at + n - 1}", str(first)])
            elif kind == "rename":
                slot = rng.randrange(count) + 1
                old = Model(read(path)).items[slot - 1]
                run_ok = run("rename", path, str(slot), f"Step {step}")
                undo.append(("restore", path, slot, old))
            elif kind == "delete":
                slot = rng.randrange(count) + 1
                keep = self.path(f"kept{step}.arr")
                shutil.copy(path, keep)
                run_ok = run("delete", path, str(slot))
                # Back behind the last, then moved to its place.
                undo.append(("reinsert", path, keep, slot))
            else:
                source = rng.choice(files)
                n = len(Model(read(source)).items)
                slot = rng.randrange(n) + 1
                run_ok = run("copy", source, str(slot), path)
                undo.append(["delete", path, str(count + 1)])
            self.assertEqual(run_ok.returncode, 0, (kind, run_ok.stderr))
        for step in reversed(undo):
            if step[0] == "restore":
                _, path, slot, old = step
                # The old name may hold bytes that rename refuses: put it back byte for byte.
                model = Model(read(path))
                model.items[slot - 1] = old
                write(path, model.bytes())
                continue
            if step[0] == "reinsert":
                _, path, keep, slot = step
                result = run("copy", keep, str(slot), path)
                self.assertEqual(result.returncode, 0, result.stderr)
                count = len(Model(read(path)).items)
                result = run("move", path, str(count), str(slot))
            else:
                result = run(*step)
            self.assertEqual(result.returncode, 0, (step, result.stderr))
        for path in files:
            self.assertEqual(read(path), originals[path], path)

    def test_two_runs_at_once_lose_neither_change(self):
        path = self.plain(16, "shared.arr")
        threads = [threading.Thread(target=run, args=("rename", path, str(i + 1), f"Name {i}"))
                   for i in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        names = [n.rstrip(b" ").decode() for n, _ in Model(read(path)).items]
        self.assertEqual(names, [f"Name {i}" for i in range(16)])


class Reading(Files):
    def test_list_in_three_forms(self):
        demo = self.demo()
        text = run("list", demo).stdout.splitlines()
        self.assertEqual(text[0], f"{demo}  A11  Pop Ballad  P11      120  C4")
        self.assertEqual(text[3], f"{demo}  A14  Rock        style??  120  C5  record: Card Rock")
        rows = [json.loads(line) for line in run("list", "--json", demo).stdout.splitlines()]
        self.assertEqual(rows[3], {"path": demo, "position": 4, "slot": "A14", "name": "Rock",
                                   "record_name": "Card Rock", "style": 104, "tempo": 120,
                                   "split": "C5"})
        # The same values as the JSON form's.
        document = json.loads(subprocess.run([ARR2JSON, demo], capture_output=True,
                                             check=True).stdout)
        for row, arrangement, name in zip(rows, document["arrangements"], document["names"]):
            self.assertEqual((row["name"], row["record_name"], row["style"], row["tempo"],
                              row["split"]),
                             (name, arrangement["name"], arrangement["style"],
                              arrangement["tempo"], arrangement["split"]))
        out = subprocess.run([ARRTOOL, "list", "--csv", demo], capture_output=True).stdout
        self.assertTrue(out.endswith(b"\r\n"))
        out = out.decode()
        table = list(csv.DictReader(io.StringIO(out, newline="")))
        self.assertEqual(table[1]["name"], "Jazz Club")
        self.assertEqual(table[3]["record_name"], "Card Rock")
        self.assertEqual(len(table), 4)

    def test_find_walks_folders_and_exits_as_grep(self):
        os.makedirs(self.path("lib/deep"))
        self.demo("lib/demo.arr")
        self.demo("lib/deep/copy.arr")
        write(self.path("lib/notes.txt"), b"not an arrangement file")
        result = run("find", "--tempo", "280-290", self.path("lib"))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(sorted(l.split()[1] for l in result.stdout.splitlines()), ["A13", "A13"])
        self.assertEqual(result.stderr, "")
        verbose = run("find", "-v", "--style", "p11", "--name", "BALLAD", self.path("lib"))
        self.assertEqual(len(verbose.stdout.splitlines()), 2)
        self.assertIn("notes.txt is not a ZEVA arr file", verbose.stderr)
        self.assertEqual(run("find", "--program", "a21", self.path("lib")).returncode, 0)
        self.assertEqual(run("find", "--tempo", "1-2", self.path("lib")).returncode, 1)
        self.assertEqual(run("find", "--tempo", "fast", self.path("lib")).returncode, 2)
        self.assertEqual(run("find", "--tempo", "1", self.path("nowhere")).returncode, 2)

    def test_dupes_groups_equal_records_by_paragraph(self):
        demo = self.demo()
        twins = self.demo("twins.arr")
        run("rename", twins, "A12", "Other")
        result = run("dupes", demo, twins)
        paragraphs = result.stdout.split("\n\n")
        self.assertEqual(len(paragraphs), 4)
        self.assertEqual(paragraphs[1], f"{demo}  A12  Jazz Club\n{twins}  A12  Other")
        self.assertEqual(run("dupes", self.plain(1, "one.arr")).returncode, 1)

    def test_dupes_tells_records_apart_by_each_byte_but_the_name(self):
        # Records 1 to 121 each differ from record 0 in one byte of their own, from the first
        # byte behind the name to the last; record 122 is record 0 under another name.
        path = self.plain(123, "one.arr")
        data = bytearray(read(path))
        offset, size = struct.unpack_from("<ii", data, 16)
        records = offset + size
        for i in range(1, 122):
            data[records + RECORD * i + 9 + i] ^= 0x01
        data[records + RECORD * 122 : records + RECORD * 122 + 10] = b"Other     "
        write(path, bytes(data))
        # The same records read through a table that lies behind a gap.
        gapped = bytearray(data[:32] + bytes(7) + data[32:])
        struct.pack_into("<i", gapped, 16, offset + 7)
        write(self.path("gapped.arr"), bytes(gapped))
        labels = [l.split("  ")[1] for l in run("dupes", path).stdout.splitlines()]
        self.assertEqual(labels, ["A11", "B83"])
        both = run("dupes", path, self.path("gapped.arr")).stdout.split("\n\n")
        self.assertEqual(len(both), 122)
        self.assertEqual([l.split("  ")[1] for l in both[0].splitlines()], ["A11", "B83"] * 2)
        self.assertEqual(both[5], f"{path}  A16  Arr 5\n{self.path('gapped.arr')}  A16  Arr 5")

    def test_verify(self):
        plain = self.plain(64, "plain.arr")
        self.assertEqual((run("verify", plain).returncode, run("verify", plain).stdout),
                         (0, ""))
        json_route(plain, '.names[0] = "X"', self.path("renamed.arr"))
        result = run("verify", self.path("renamed.arr"))
        self.assertEqual((result.returncode, result.stdout),
                         (1, f"{self.path('renamed.arr')}: A11: the name table says \"X\", "
                             "the record \"Arr 0\"\n"))
        fixture("samples", self.path("samples"))
        for sample in sorted(os.listdir(self.path("samples"))):
            if sample in ("demo.arr", "size-640.arr"):
                continue
            with self.subTest(sample=sample):
                path = self.path("samples/" + sample)
                result = run("verify", path)
                self.assertEqual(result.returncode, 1)
                dump = subprocess.run([ARRDUMP, path], capture_output=True)
                if dump.returncode != 0:
                    self.assertIn(dump.stderr.decode().strip(), result.stdout.splitlines())


class Searches(Files):
    """find reads the library's query grammar; listings show names as the table's text does."""

    def slots(self, result):
        return [line.split("  ")[1].strip() for line in result.stdout.splitlines()]

    def test_table_of_finds(self):
        demo = self.demo()
        # A11 Pop Ballad P11 120 C4, A12 Jazz Club D13 140, A13 Latin U2 285, A14 Rock style?? 120
        cases = [
            (["--tempo", "130-"], 0, ["A12", "A13"]),
            (["--tempo", "-130"], 0, ["A11", "A14"]),
            (["--tempo", "60-80", "--tempo", "280-"], 0, ["A13"]),
            (["--style", "P1"], 0, ["A11"]),
            (["--style", "p11", "--style", "D13"], 0, ["A11", "A12"]),
            (["--style", "P2"], 1, []),
            (["--name", "latin", "--name", "rock"], 0, ["A13", "A14"]),
            (["--name", "card", "--tempo", "100-"], 0, ["A14"]),
            (["--tempo", "130-120"], 2, []),
            (["--tempo", "-"], 2, []),
            (["--style", ""], 2, []),
        ]
        for args, status, slots in cases:
            with self.subTest(args=args):
                result = run("find", *args, demo)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(self.slots(result), slots)
        self.assertIn("--tempo 130-120: \"130-120\": the first tempo is above the second",
                      run("find", "--tempo", "130-120", demo).stderr)

    def test_fields_are_read_whole_and_where_the_table_lies(self):
        # A drum kit's program differs from A11's in its high byte alone.
        drums = self.path("drums.arr")
        json_route(self.demo(), '.arrangements[2].tracks[3].program = "Dr1"', drums)
        result = run("find", "--program", "dr1", drums)
        self.assertEqual((result.returncode, self.slots(result)), (0, ["A11", "A13"]))
        # Names behind a gap: in a small file, and in one past the first bytes read at once.
        big = self.plain(200, "big.arr")
        data = bytearray(read(big))
        struct.pack_into("<i", data, 16, 32 + 24)
        write(big, bytes(data[:32] + bytes(24) + data[32:]))
        for path, count in ((self.odd(), 5), (big, 200)):
            for args in (["list"], ["find", "--tempo", "0-"], ["list", "--json"]):
                with self.subTest(path=path, args=args):
                    result = run(*args, path)
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    self.assertEqual(len(result.stdout.splitlines()), count)

    def test_json_listings_leave_out_the_padding(self):
        demo = self.demo()
        twin = self.demo("twin.arr")
        for path in (demo, twin):
            self.assertEqual(run("rename", path, "A12", "Ballad 2").returncode, 0)
        self.assertEqual(read(demo)[32 + 10:32 + 20], b"Ballad 2  ")
        rows = [json.loads(l) for l in run("list", "--json", demo).stdout.splitlines()]
        self.assertEqual((rows[1]["name"], rows[1]["record_name"]), ("Ballad 2", "Ballad 2"))
        found = [json.loads(l) for l in run("find", "--json", "--name", "ballad 2",
                                            demo).stdout.splitlines()]
        self.assertEqual([row["name"] for row in found], ["Ballad 2"])
        groups = [json.loads(l) for l in run("dupes", "--json", demo, twin).stdout.splitlines()]
        self.assertEqual([m["name"] for m in groups[1]["arrangements"]], ["Ballad 2"] * 2)

    def test_slots_above_128_by_the_one_label_rule(self):
        big = self.plain(200, "big.arr")
        rows = [json.loads(l) for l in run("list", "--json", big).stdout.splitlines()]
        self.assertEqual([rows[i]["slot"] for i in (0, 71, 72, 128, 199)],
                         ["1", "72", "B21", "129", "200"])
        self.assertEqual(run("list", big).stdout.splitlines()[128].split()[1], "129")


class Edits(Files):
    def test_table_of_sets(self):
        cases = [
            (["tracks[1].muted=TRUE"], 0, "A12 Jazz Club: tracks[1].muted true set", None),
            (["tracks[1].muted=False"], 0, "tracks[1].muted false set", None),
            (["split=db4", "tempo= 0126"], 0, "split C#4, tempo 126 set", None),
            (["tempo=100", "tempo=120"], 2, "tempo is given twice", None),
            (["name=  Jazz"], 0, "name   Jazz set", b"  Jazz    "),
        ]
        for values, status, words, name in cases:
            with self.subTest(values=values):
                demo = self.demo()
                kept = read(demo)
                result = run("set", demo, "A12", *values)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stdout if status == 0 else result.stderr)
                if status != 0:
                    self.assertEqual(read(demo), kept)
                if name is not None:
                    renamed = self.demo("renamed.arr")
                    run("rename", renamed, "A12", name.decode().rstrip())
                    self.assertEqual(read(demo)[42:52], name)
                    self.assertEqual(read(demo), read(renamed))

    def test_a_change_made_whose_line_cannot_be_written(self):
        other = self.plain(2, "other.arr")
        diff = self.path("diff.json")
        cases = [
            ["rename", "$", "A11", "Full"], ["delete", "$", "A12"], ["swap", "$", "A11", "A12"],
            ["move", "$", "A11", "A13"], ["copy", other, "1", "$"], ["set", "$", "1", "tempo=99"],
            ["copy", "--insert", other, "1", "$", "1"], ["apply", "$", diff],
        ]
        for args in cases:
            with self.subTest(args=args):
                path, expected = self.demo(), self.demo("expected.arr")
                write(diff, run("diff", "--json", path, other).stdout.encode())
                run(*[expected if a == "$" else a for a in args])
                with open("/dev/full", "w") as full:
                    result = subprocess.run([ARRTOOL, *[path if a == "$" else a for a in args]],
                                            stdout=full, stderr=subprocess.PIPE, text=True)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, f"arrtool: {path}: the change was made; its "
                                                "message could not be written: No space left "
                                                "on device\n")
                self.assertEqual(read(path), read(expected))
                self.assertNotEqual(read(path), read(self.demo("demo-again.arr")))
        # Those that make a file, and the edits inside an image.
        disk = self.path("disk.img")
        cases = [(["new", self.path("fresh.arr")], self.path("fresh.arr")),
                 (["mkimage", disk], disk),
                 (["put", other, disk + "::OTHER.ARR"], disk),
                 (["rm", disk + "::OTHER.ARR"], disk)]
        for args, changed in cases:
            with self.subTest(args=args):
                before = read(changed) if os.path.exists(changed) else None
                with open("/dev/full", "w") as full:
                    result = subprocess.run([ARRTOOL, *args], stdout=full,
                                            stderr=subprocess.PIPE, text=True)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"arrtool: {changed}: the change was made; its message "
                                     "could not be written: No space left on device\n"))
                self.assertNotEqual(read(changed), before)


class Completion(Files):
    """The bash completion as bash calls it: the line up to the cursor, and the words bash split
    from it, at ':' and '=' too, quotes kept."""

    SCRIPT = os.path.join(SOURCE, "arrtool", "arrtool.bash-completion")

    def reply(self, line, words):
        program = (f'source "{self.SCRIPT}"; PATH="{BUILD}:$PATH"; cd "{self.dir}"; '
                   f'COMP_LINE={shlex.quote(line)}; COMP_POINT=${{#COMP_LINE}}; '
                   f'COMP_WORDS=({" ".join(shlex.quote(w) for w in words)}); '
                   'COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
                   '_arrtool; for c in "${COMPREPLY[@]}"; do printf "%s\\n" "$c"; done')
        return subprocess.run(["bash", "-c", program], capture_output=True,
                              text=True).stdout.splitlines()

    def test_table_of_lines(self):
        self.demo("demo.arr")
        self.demo("my song.arr")
        self.plain(2, "two.arr")
        self.assertEqual(run("mkimage", self.path("disk.img")).returncode, 0)
        for name in ("GIG.ARR", "BALLADS.ARR"):
            run("put", self.path("two.arr"), self.path("disk.img") + "::" + name)
        slots, two = ["A11", "A12", "A13", "A14"], ["A11", "A12"]
        cases = [
            ("arrtool move demo.arr A11 A1", ["arrtool", "move", "demo.arr", "A11", "A1"], slots),
            ("arrtool copy demo.arr A11 two.arr ", ["arrtool", "copy", "demo.arr", "A11",
                                                    "two.arr", ""], two),
            ('arrtool delete "my song.arr" A1', ["arrtool", "delete", '"my song.arr"', "A1"],
             slots),
            ("arrtool delete my\\ song.arr A1", ["arrtool", "delete", "my\\ song.arr", "A1"],
             slots),
            ("arrtool delete disk.img::GIG.ARR A1",
             ["arrtool", "delete", "disk.img", "::", "GIG.ARR", "A1"], two),
            ("arrtool delete disk.img::gig.arr A1",
             ["arrtool", "delete", "disk.img", "::", "gig.arr", "A1"], two),
            ("arrtool delete disk.img::g", ["arrtool", "delete", "disk.img", "::", "g"],
             ["GIG.ARR"]),
            ("arrtool list disk.img::", ["arrtool", "list", "disk.img", "::"],
             ["GIG.ARR", "BALLADS.ARR"]),
            ("arrtool delete my", ["arrtool", "delete", "my"], ["my song.arr"]),
            ("arrtool set demo.arr A11 tempo=1", ["arrtool", "set", "demo.arr", "A11", "tempo",
                                                  "=", "1"], []),
        ]
        for line, words, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.reply(line, words), expected)


class Readme(Files):
    def test_the_session_in_the_readme_runs_as_it_stands(self):
        session = readme_session.section("Librarian").split(" on `PATH`:\n\n```\n", 1)[1]
        steps = readme_session.steps(session.split("```", 1)[0])
        # The session makes its own folder from the source tree's example.
        os.symlink(os.path.join(SOURCE, "examples"), self.path("examples"))
        environment = dict(os.environ, PATH=BUILD + os.pathsep + os.environ["PATH"])
        for command, expected in steps:
            with self.subTest(command=command):
                result = subprocess.run(command, shell=True, cwd=self.dir, env=environment,
                                        capture_output=True, text=True)
                self.assertEqual(result.stdout.splitlines(), expected)


class CommandLine(unittest.TestCase):
    def test_help_version_and_misuse(self):
        self.assertIn("arrtool list", run("--help").stdout)
        self.assertEqual(run("--help").returncode, 0)
        self.assertRegex(run("--version").stdout, r"^arrtool \(arrdump\) \d")
        for args in ([], ["frob"], ["list"], ["diff", "a"], ["list", "--json", "--csv", "x"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: arrtool", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1)


if __name__ == "__main__":
    unittest.main()
