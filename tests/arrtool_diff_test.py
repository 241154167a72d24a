#!/usr/bin/env python3
"""arrtool diff and apply through the binary, on files that make_fixture writes.

Each operation is told in one line; diff --json's values are JSON values at member paths of
arr2json's document, and apply reads them back into the second file, byte for byte.
usage: arrtool_diff_test.py BUILD_DIR
"""
import json
import os
import random
import re
import subprocess
import unittest

import arrtool_test as t
from arrtool_test import read, run, write


def diff_json(a, b):
    """The changes of diff --json a b, behind its first line, which names the two files."""
    result = run("diff", "--json", a, b)
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    assert lines[0]["change"] == "files", lines[0]
    return lines[1:]


def apply_text(path, text):
    return subprocess.run([t.ARRTOOL, "apply", path], input=text, capture_output=True, text=True)


def document(path):
    return json.loads(subprocess.run([t.ARR2JSON, path], capture_output=True, check=True,
                                     text=True).stdout)


def member(doc, path):
    """The value at a member path such as arrangements[2].tracks[3].volume, or KeyError."""
    value = doc
    for name, index in re.findall(r"([^.\[\]]+)|\[(\d+)\]", path):
        value = value[name] if name else value[int(index)]
    return value


class Lines(t.Files):
    def setUp(self):
        super().setUp()
        self.a = self.demo("a.arr")

    def applied(self, a, b):
        """diff --json a b | arrtool apply on a copy of a gives b; the other way undoes it."""
        c = self.path("c.arr")
        write(c, read(a))
        diff = run("diff", "--json", a, b).stdout
        result = subprocess.run([t.ARRTOOL, "apply", c], input=diff, capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(c), read(b))
        back = run("diff", "--json", b, a).stdout
        subprocess.run([t.ARRTOOL, "apply", c], input=back, capture_output=True, check=True,
                       text=True)
        self.assertEqual(read(c), read(a))

    def test_each_operation_is_one_line(self):
        cases = [
            ([["delete", "A11"]], ["- A11 Pop Ballad"]),
            ([["delete", "A11"], ["rename", "A11", "Jazz"]],
             ["- A11 Pop Ballad", "A11 Jazz Club renamed Jazz"]),
            ([["move", "A12", "A14"]], ["A12 -> A14 moved"]),
            ([["move", "A13-A14", "A11"]], ["A11-A12 -> A13-A14 moved"]),
            ([["swap", "A11", "A14"]], ["A11 <-> A14 moved"]),
            ([["swap", "A12", "A13"]], ["A12 <-> A13 moved"]),
            ([["copy", "A11", "b.arr"]], ["A11 -> A15 copied"]),
            ([["copy", "A11-A12", "b.arr", "A14"]], ["- A14 Rock", "A11-A12 -> A14-A15 copied"]),
            ([["rename", "A13", "Bossa"]], ["A13 Latin renamed Bossa"]),
        ]
        for operations, lines in cases:
            b = self.path("b.arr")
            write(b, read(self.a))
            for operation in operations:
                args = [operation[0], b, *operation[1:]]
                if operation[0] == "copy":
                    args = ["copy", b, operation[1], b, *operation[3:]]
                self.assertEqual(run(*args).returncode, 0, operations)
            result = run("diff", self.a, b)
            self.assertEqual((result.returncode, result.stdout.splitlines()), (1, lines))
            self.applied(self.a, b)

    def test_sixty_random_operations(self):
        # 40 arrangements of records of their own; copies then make duplicates.
        start = self.path("start.arr")
        t.json_route(self.plain(40, "plain.arr"),
                     ".arrangements |= [to_entries[] | .value.tempo = (.key + 40) | .value]",
                     start)
        now = self.path("now.arr")
        write(now, read(start))
        before = self.path("before.arr")
        rng = random.Random(5)
        done = 0
        while done < 60:
            write(before, read(now))
            n = len(t.Model(read(now)).items)
            x = rng.randrange(n) + 1
            kind = rng.choice(["delete", "move", "swap", "copy", "rename"])
            if kind == "delete":
                args, word = ["delete", now, str(x)], "- "
            elif kind == "move":
                size = rng.randrange(min(4, n - x + 1)) + 1
                at = rng.randrange(n - size + 1) + 1
                args, word = ["move", now, f"{x}-{x + size - 1}", str(at)], " moved"
            elif kind == "swap":
                args, word = ["swap", now, str(x), str(rng.randrange(n) + 1)], " moved"
            elif kind == "copy":
                args, word = ["copy", now, str(x), now], " copied"
            else:
                args, word = ["rename", now, str(x), f"R{done}"], " renamed "
            if run(*args).returncode != 0:
                continue
            lines = run("diff", before, now).stdout.splitlines()
            if read(before) == read(now):
                self.assertEqual(lines, [])
                continue
            self.assertEqual(len(lines), 1, (args, lines))
            self.assertIn(word, lines[0], args)
            done += 1
        self.applied(start, now)


class Json(t.Files):
    def test_values_are_json_values_at_the_documents_paths(self):
        a = self.demo("a.arr")
        b = self.path("b.arr")
        t.json_route(a, '.arrangements[2].tempo = 100 | .arrangements[0].split = "D4" '
                        '| .arrangements[1].tracks[3].muted = true | .names[3] = "Metal" '
                        '| .header.bytes_4 = "010000000000000000000000" | .tail = "FF" '
                        '| .arrangements[3].drum_mapping[1] = 7', b)
        changes = diff_json(a, b)
        by_path = {c["path"]: c for c in changes if "path" in c}
        self.assertEqual(by_path["arrangements[2].tempo"],
                         {"change": "changed", "position": 3, "slot": "A13", "name": "Latin",
                          "to_position": 3, "to_slot": "A13", "path": "arrangements[2].tempo",
                          "before": 285, "after": 100})
        self.assertEqual((by_path["arrangements[0].split"]["before"],
                          by_path["arrangements[0].split"]["after"]), ("C4", "D4"))
        self.assertIs(by_path["arrangements[1].tracks[3].muted"]["after"], True)
        self.assertEqual(by_path["names[3]"]["after"], "Metal")
        self.assertEqual(by_path["tail"]["after"], "FF")
        after = document(b)
        for change in changes:
            if "path" in change:
                self.assertEqual(member(after, change["path"]), change["after"], change)
        # The text's lines name the same members: the file's by their path ("header: bytes_4"),
        # an arrangement's within it ("A13 Latin: tempo"), each at its slot of the second file.
        paths = {c["path"] for c in changes if "path" in c}
        for line in run("diff", a, b).stdout.splitlines():
            where, _, rest = line.partition(": ")
            if " renamed " in line:
                continue
            name = rest.split(" ")[0]
            if where in ("header", "gap", "tail"):
                path = where + ("." + name if where == "header" else "")
            else:
                position = next(c["to_position"] for c in changes
                                if c.get("to_slot") == where.split(" ")[0])
                path = f"arrangements[{position - 1}].{name}"
            self.assertIn(path, paths, line)
            member(after, path)
        self.assertEqual(run("diff", "--json", a, a).returncode, 0)

    def test_paths_are_members_after_moves_and_additions(self):
        a = self.demo("a.arr")
        b = self.path("b.arr")
        write(b, read(a))
        run("delete", b, "A11")
        run("rename", b, "A11", "Jazz")
        run("copy", self.plain(1, "one.arr"), "1", b)
        changes = diff_json(a, b)
        after = document(b)
        kinds = sorted(c["change"] for c in changes)
        self.assertEqual(kinds, ["added", "changed", "changed", "removed"])
        for change in changes:
            if "path" in change:
                self.assertEqual(member(after, change["path"]), change["after"])
            if change["change"] == "added":
                # An added arrangement is the document's object of it, under its name.
                index = change["to_position"] - 1
                self.assertEqual(change["arrangement"], after["arrangements"][index])
                self.assertEqual(change["name"], after["names"][index])

    def test_the_gap_and_the_tail_are_one_answer(self):
        # No arrangements, names_offset 40, 20 bytes behind the header, a change at byte 35.
        a = self.path("a.arr")
        data = bytearray(read(self.plain(0, "zero.arr")))[:32]
        data[16:20] = (40).to_bytes(4, "little")
        data += bytes(20)
        write(a, bytes(data))
        data[35] = 1
        b = self.path("b.arr")
        write(b, bytes(data))
        doc = document(b)
        changes = diff_json(a, b)
        self.assertEqual(len(changes), 1)
        for change in changes:
            self.assertEqual(member(doc, change["path"]), change["after"])
        where = changes[0]["path"]
        self.assertEqual(run("diff", a, b).stdout.split(":")[0], where)
        # verify counts the same bytes in the same part.
        lines = run("verify", b).stdout
        gap, tail = len(doc["gap"]) // 2, len(doc["tail"]) // 2
        self.assertIn(f"{gap} bytes between the header and the name table", lines)
        self.assertIn(f"{tail} bytes behind", lines)


class Apply(t.Files):
    def test_refusals_leave_the_file_as_it_was(self):
        a = self.demo("a.arr")
        b = self.path("b.arr")
        write(b, read(a))
        run("rename", b, "A12", "Jazz")
        diff = run("diff", "--json", a, b).stdout
        changes = [json.loads(line) for line in diff.splitlines()]
        for change in changes:
            if change.get("path") == "names[1]":
                change["after"] = "twelve chars"
        too_long = "".join(json.dumps(change) + "\n" for change in changes)
        other = self.path("other.arr")
        write(other, read(a))
        run("rename", other, "A12", "Swing")
        files = run("diff", "--json", a, a).stdout
        cases = [
            (diff, other, "other.arr: the difference was made from another file"),
            ("{\"change\":\"moved\"}\n", a,
             "a.arr: standard input, line 1: not the line of the files"),
            (files + "{\"change\":\"moved\"}\n", a, "a.arr: standard input, line 2: no position"),
            ("\n[1]\n", a, "a.arr: standard input, line 2: not a JSON object"),
            (too_long, a, "names[1]: \"twelve chars\" is not a text of up to 10"),
        ]
        for text, path, why in cases:
            kept = read(path)
            result = subprocess.run([t.ARRTOOL, "apply", path], input=text, capture_output=True,
                                    text=True)
            self.assertEqual(result.returncode, 1, why)
            self.assertIn(why, result.stderr)
            self.assertEqual(read(path), kept)

    def test_dry_run_and_a_diff_from_a_file(self):
        a = self.demo("a.arr")
        b = self.path("b.arr")
        write(b, read(a))
        run("move", b, "A11", "A14")
        diff = self.path("d.json")
        write(diff, run("diff", "--json", a, b).stdout.encode())
        kept = read(a)
        result = run("apply", "-n", a, diff)
        self.assertEqual((result.returncode, result.stdout), (0, "A11 -> A14 moved\n"))
        self.assertEqual(read(a), kept)
        result = run("apply", a, diff)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(read(a), read(b))
        self.assertEqual(run("apply").returncode, 2)
        self.assertEqual(run("apply", a, diff, "x").returncode, 2)


class Origins(t.Files):
    """apply takes only the difference of the file it was made from, and says why not."""

    def lines(self, a, b):
        return [json.loads(line) for line in run("diff", "--json", a, b).stdout.splitlines()]

    def text(self, lines):
        return "".join((line if isinstance(line, str) else json.dumps(line)) + "\n"
                       for line in lines)

    def test_table_of_differences_refused_or_kept(self):
        a = self.demo("a.arr")
        added = self.path("added.arr")  # a and a copy of plain's first behind
        write(added, read(a))
        run("copy", self.plain(1, "one.arr"), "1", added)
        copied = self.path("copied.arr")  # a and a copy of its own A11 behind
        write(copied, read(a))
        run("copy", copied, "A11", copied)
        fewer = self.path("fewer.arr")
        write(fewer, read(a))
        run("delete", fewer, "A12")
        nine = self.plain(9, "nine.arr")
        # A12 of the same name, with another tempo.
        namesake = self.path("namesake.arr")
        write(namesake, read(a))
        run("set", namesake, "A12", "tempo=99")
        add = self.lines(a, added)
        copy = self.lines(a, copied)
        change = {"change": "changed", "position": 1, "slot": "A11", "name": "Pop Ballad",
                  "to_position": 5, "to_slot": "A15", "path": "arrangements[4].tempo",
                  "before": 120, "after": 100}
        deep = add[0:1] + ['{"change":"added","to_position":5,"name":"X","arrangement":' +
                           "[" * 30000 + "]" * 30000 + "}"]
        beyond = [add[0], dict(add[1], to_position=9)]
        members = dict(add[1]["arrangement"])
        del members["tempo"], members["split"]
        missing = [add[0], dict(add[1], arrangement=members)]
        nul = [add[0], json.dumps(add[1]) + "\0{\"change\":\"removed\",\"position\":1}"]
        cases = [
            ("of 4 onto 9", add, nine, 1, "the difference was made from another file (of 4 "
                                           "arrangements, fingerprint "),
            ("a removal onto a namesake", self.lines(a, fewer), namesake, 1,
             "the difference was made from another file"),
            ("a change behind a copy", copy + [change], a, 1,
             "position 1 to 5 is copied, and a copy is put in as it stands"),
            ("a change before a copy", copy[:1] + [change] + copy[1:], a, 1,
             "position 1 to 5 is copied, and a copy is put in as it stands"),
            ("30,000 deep", deep, a, 1, "line 2: nested more than 16 deep"),
            ("a slot past the end", beyond, a, 1,
             "no slot 9: the difference makes 5 arrangements"),
            ("members missing", missing, a, 1, "line 2: arrangement: missing tempo and split"),
            ("a NUL byte", nul, a, 1, "line 2: a NUL byte at column"),
            ("no line of the files", add[1:], a, 1, "line 1: not the line of the files"),
        ]
        for what, lines, path, status, words in cases:
            with self.subTest(what=what):
                kept = read(path)
                result = apply_text(path, self.text(lines))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertEqual(read(path), kept)
        # Once, then already as the difference makes it: an add-only difference adds once.
        c = self.path("c.arr")
        write(c, read(a))
        for said in ("difference from standard input applied", "already as the difference "
                                                               "makes it"):
            result = apply_text(c, self.text(add))
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertIn(said, result.stdout)
            self.assertEqual(read(c), read(added))

    def test_the_files_line_names_both_sides(self):
        a = self.demo("a.arr")
        b = self.path("b.arr")
        write(b, read(a))
        run("delete", b, "A14")
        first = self.lines(a, b)[0]
        self.assertEqual(sorted(first), ["change", "count_after", "count_before",
                                         "fingerprint_after", "fingerprint_before"])
        self.assertEqual((first["change"], first["count_before"], first["count_after"]),
                         ("files", 4, 3))
        self.assertRegex(first["fingerprint_before"], "^[0-9a-f]{16}$")
        self.assertNotEqual(first["fingerprint_before"], first["fingerprint_after"])
        self.assertEqual(self.lines(b, a)[0]["fingerprint_after"], first["fingerprint_before"])


class Exits(t.Files):
    def test_same_different_and_trouble(self):
        a = self.demo("a.arr")
        b = self.path("b.arr")
        write(b, read(a))
        run("delete", b, "A14")
        self.assertEqual(run("diff", a, a).returncode, 0)
        self.assertEqual(run("diff", a, b).returncode, 1)
        self.assertEqual(run("diff", a, self.path("missing.arr")).returncode, 2)
        for form in ([], ["--json"]):
            with open("/dev/full", "w") as full:
                result = subprocess.run([t.ARRTOOL, "diff", *form, a, b], stdout=full,
                                        stderr=subprocess.PIPE, text=True)
            self.assertEqual(result.returncode, 2, form)
            self.assertIn("write error", result.stderr)


if __name__ == "__main__":
    unittest.main()
