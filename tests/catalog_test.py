#!/usr/bin/env python3
"""arrtool catalog and where through the binary, on a collection that make_fixture and mkimage
make: where agrees with find and dupes over the same paths; --check names a flipped byte by its
floppy and file, and no change that a command of these tools made; a move is one arrangement
with two sightings; a scan killed anywhere (into an empty catalogue too) leaves the catalogue
sound and as it was before or after; two scans at once lose nothing; the schema is
that of docs/catalogue.md, and values from outside never change what SQL does.
usage: catalog_test.py BUILD_DIR
"""
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL = os.path.join(BUILD, "arrtool")
FIXTURE = os.path.join(BUILD, "make_fixture")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(*args, db=None):
    extra = ["--db", db] if db else []
    return subprocess.run([ARRTOOL, *args[:1], *extra, *args[1:]], capture_output=True,
                          text=True)


def make(*args):
    subprocess.run(args, check=True, capture_output=True)


class Collection(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.db = os.path.join(self.root, "cat.sqlite")
        lib = self.path("lib")
        os.makedirs(os.path.join(lib, "old"))
        make(FIXTURE, "plain", "4", os.path.join(lib, "four.arr"))
        shutil.copy(os.path.join(SOURCE, "examples", "demo.arr"), os.path.join(lib, "demo.arr"))
        shutil.copy(os.path.join(SOURCE, "examples", "demo.arr"),
                    os.path.join(lib, "old", "copy.arr"))
        with open(os.path.join(lib, "notes.txt"), "w") as f:
            f.write("not an arrangement file\n")
        # Three images, and a stick of 13 floppies made of them.
        floppies = []
        for n in range(3):
            img = self.path("disk%d.img" % n)
            make(ARRTOOL, "mkimage", img, "--label", "DISK%d" % n)
            make(ARRTOOL, "put", os.path.join(lib, "demo.arr"), img + "::SET%d.ARR" % n)
            make(FIXTURE, "plain", str(2 + n), self.path("p%d.arr" % n))
            make(ARRTOOL, "put", self.path("p%d.arr" % n), img + "::P.ARR")
            floppies.append(img)
        with open(self.path("stick.img"), "wb") as stick:
            for n in range(13):
                with open(floppies[n % 3], "rb") as f:
                    stick.write(f.read().ljust(1536 * 1024, b"\0"))
        self.sources = [lib] + floppies + [self.path("stick.img")]

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.root, name)

    def scan(self, *paths):
        done = run("catalog", *paths, db=self.db)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def where(self, *args):
        done = run("where", "--json", *args, db=self.db)
        self.assertIn(done.returncode, (0, 1), done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def test_where_agrees_with_find_and_dupes(self):
        self.scan(*self.sources)
        found = run("find", "--json", *self.sources)
        self.assertEqual(found.returncode, 0, found.stderr)
        by_find = {(r["path"], r["position"]) for r in map(json.loads, found.stdout.splitlines())}
        groups = self.where()
        by_where = {(p["path"], p["position"]) for g in groups for p in g["places"]}
        self.assertEqual(by_where, by_find)
        dupes = run("dupes", "--json", *self.sources)
        by_dupes = {frozenset((a["path"], a["position"]) for a in g["arrangements"])
                    for g in map(json.loads, dupes.stdout.splitlines())}
        self.assertEqual({frozenset((p["path"], p["position"]) for p in g["places"])
                          for g in groups if len(g["places"]) > 1}, by_dupes)
        # A query in find's terms gives find's rows.
        ballad = run("find", "--json", "--name", "ballad", "--tempo", "100-130", *self.sources)
        rows = {(r["path"], r["position"]) for r in map(json.loads, ballad.stdout.splitlines())}
        self.assertEqual({(p["path"], p["position"])
                          for g in self.where("--name", "BALLAD", "--tempo", "100-130")
                          for p in g["places"]}, rows)
        sets = run("where", "--sets", "Pop Ballad", db=self.db)
        self.assertIn(self.path("stick.img") + "@12::SET0.ARR\n", sets.stdout)
        self.assertEqual(run("where", "--name", "no such song", db=self.db).returncode, 1)

    def test_a_rescan_reads_only_what_changed(self):
        self.scan(*self.sources)
        again = self.scan(*self.sources)
        self.assertIn("(0 new, 0 changed, 0 gone, 0 moved)", again)
        self.assertNotIn("1 new", again)

    def test_check_names_what_changed_unseen_and_what_vanished(self):
        self.scan(*self.sources)
        self.assertEqual(run("catalog", "--check", db=self.db).returncode, 0)
        # One byte of floppy 7's P.ARR, found where mtools would find it.
        stick = self.path("stick.img")
        with open(stick, "r+b") as f:
            data = bytearray(f.read())
            start = 7 * 1536 * 1024
            at = data.index(b"Arr 0", start) + 20
            data[at] ^= 0xFF
            f.seek(0)
            f.write(data)
        os.remove(os.path.join(self.path("lib"), "old", "copy.arr"))
        checked = run("catalog", "--check", db=self.db)
        self.assertEqual(checked.returncode, 1, checked.stderr)
        lines = checked.stdout.splitlines()
        self.assertTrue(any(line.startswith(stick + "@7::P.ARR: changed since ") for line in lines),
                        lines)
        self.assertTrue(any(line.startswith(self.path("lib") + "/old/copy.arr: missing") for line in lines))
        self.assertEqual(len(lines), 2, lines)

    def test_an_edit_by_these_tools_is_no_finding(self):
        # The default catalogue hears of each edit; a second one, scanned alike, does not, and
        # its check names what each edit changed.
        os.environ["XDG_DATA_HOME"] = self.path("data")
        try:
            default = os.path.join(self.path("data"), "arrtool", "catalog.sqlite")
            control = self.path("control.sqlite")
            lib, stick = self.path("lib"), self.path("stick.img")
            disk = [self.path("disk%d.img" % n) for n in range(3)]
            for db in (default, control):
                done = run("catalog", lib, *disk, stick, db=db)
                self.assertEqual(done.returncode, 0, done.stderr)
            make(ARRTOOL, "convert", disk[2], self.path("disk.hfe"))
            four, copy = os.path.join(lib, "four.arr"), os.path.join(lib, "old", "copy.arr")
            edits = [  # the edit, and what the check names without its note
                (["rename", four, "A11", "Edited"], {four}),
                (["set", disk[1] + "::p.arr", "A11", "tempo=99"], {disk[1] + "::P.ARR"}),
                (["put", "--replace", four, disk[1] + "::set1.arr"], {disk[1] + "::SET1.ARR"}),
                (["put", "--replace", self.path("p0.arr"), stick + "@5::P.ARR"],
                 {stick + "@5::P.ARR"}),
                (["put", self.path("p0.arr"), stick + "@4::NEW.ARR"], set()),
                (["rm", disk[2] + "::p.arr"], {disk[2] + "::P.ARR"}),
                (["mkimage", "--replace", stick + "@7"],
                 {stick + "@7::SET1.ARR", stick + "@7::P.ARR"}),
                (["get", disk[1] + "::P.ARR", copy], {copy}),
                (["convert", "--replace", self.path("disk.hfe"), disk[0]],
                 {disk[0] + "::SET0.ARR", disk[0] + "::P.ARR"}),
            ]
            named = set()
            for edit, changed in edits:
                with self.subTest(edit=edit[0]):
                    done = run(*edit)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(run("catalog", "--check", db=default).stdout, "")
                    checked = run("catalog", "--check", db=control).stdout.splitlines()
                    now = {re.match(r"(.*): (changed since|missing)", line).group(1)
                           for line in checked}
                    self.assertEqual(now - named, changed)
                    named = now
            json_out = subprocess.run([os.path.join(BUILD, "arr2json"),
                                       os.path.join(lib, "demo.arr")],
                                      capture_output=True, text=True, check=True).stdout
            document = json.loads(json_out)
            document["arrangements"][0]["tempo"] = 99
            done = subprocess.run([os.path.join(BUILD, "json2arr"), "-o",
                                   os.path.join(lib, "demo.arr")],
                                  input=json.dumps(document), capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(run("catalog", "--check", db=default).stdout, "")
            # A change by another program is named.
            with open(four, "r+b") as f:
                f.seek(200)
                f.write(b"\x01")
            checked = run("catalog", "--check", db=default)
            self.assertEqual(checked.returncode, 1)
            self.assertEqual(checked.stdout.count("\n"), 1, checked.stdout)
            self.assertIn("four.arr: changed since", checked.stdout)
            # The next scan reads the edited files again.
            self.assertIn("3 changed", run("catalog", lib, db=default).stdout)
        finally:
            del os.environ["XDG_DATA_HOME"]

    def test_a_move_is_one_arrangement_seen_twice(self):
        self.scan(self.path("lib"))
        os.rename(os.path.join(self.path("lib"), "demo.arr"),
                  os.path.join(self.path("lib"), "old", "moved.arr"))
        said = self.scan(self.path("lib"))
        self.assertIn("moved: %s/demo.arr -> %s/old/moved.arr" % (self.path("lib"), self.path("lib")),
                      said)
        ballad = [g for g in self.where("--name", "pop ballad")]
        self.assertEqual(len(ballad), 1)
        places = {(p["path"], p["gone"]) for p in ballad[0]["places"]}
        self.assertIn((self.path("lib") + "/demo.arr", True), places)
        self.assertIn((self.path("lib") + "/old/moved.arr", False), places)

    def test_a_killed_scan_leaves_it_as_it_was(self):
        big = self.path("big")
        os.makedirs(big)
        make(FIXTURE, "plain", "64", os.path.join(big, "0.arr"))
        for n in range(1, 1500):
            shutil.copy(os.path.join(big, "0.arr"), os.path.join(big, "%d.arr" % n))

        def state():
            with sqlite3.connect(self.db) as db:
                self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
                return (db.execute("SELECT count(*) FROM file").fetchone()[0],
                        db.execute("SELECT count(*) FROM placement").fetchone()[0],
                        db.execute("SELECT group_concat(name) FROM (SELECT name FROM "
                                   "sqlite_schema WHERE type = 'index' ORDER BY name)").fetchone()[0])

        # The first scan into an empty catalogue builds its indexes at the end; a later one
        # keeps them up to date as it goes.
        os.makedirs(self.path("empty"))
        # Kills land within about the time a whole scan of it takes here, a few after it.
        start = time.monotonic()
        self.scan(big)
        whole = time.monotonic() - start
        for first in ("lib", "empty"):
            with self.subTest(after=first):
                if os.path.exists(self.db):
                    os.remove(self.db)
                self.scan(self.path(first))
                before = state()
                shutil.copy(self.db, self.path("before.sqlite"))
                rng = random.Random(7)
                ends = set()
                for _ in range(6):
                    shutil.copy(self.path("before.sqlite"), self.db)
                    scan = subprocess.Popen([ARRTOOL, "catalog", "--db", self.db, big],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(rng.uniform(0.0, 1.5 * whole))
                    scan.send_signal(signal.SIGKILL)
                    scan.wait()
                    now = state()
                    ends.add(now == before)
                    self.assertIn(now, (before, (before[0] + 1500, before[1] + 1500 * 64,
                                                 before[2])))
                self.assertIn(True, ends)

    def test_two_scans_at_once_lose_nothing(self):
        scans = [subprocess.Popen([ARRTOOL, "catalog", "--db", self.db, source],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                 for source in self.sources]
        for scan in scans:
            _, errors = scan.communicate()
            self.assertEqual(scan.returncode, 0, errors)
        found = run("find", "--json", *self.sources)
        self.assertEqual(len({(p["path"], p["position"]) for g in self.where() for p in g["places"]}),
                         len(found.stdout.splitlines()))

    def test_schema_versions(self):
        # An empty file migrates; one of a later version is refused, unchanged.
        open(self.db, "wb").close()
        self.scan(self.path("lib"))
        with sqlite3.connect(self.db) as db:
            self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 1)
            tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
            db.execute("PRAGMA user_version = 2")
        with open(os.path.join(SOURCE, "docs", "catalogue.md")) as f:
            documented = f.read()
        for table in tables - {"name_search_data", "name_search_idx", "name_search_docsize",
                               "name_search_config"}:
            self.assertIn("`%s`" % table, documented)
        refused = run("where", db=self.db)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("was made by a newer arrtool (schema 2", refused.stderr)
        missing = run("where", db=self.path("none.sqlite"))
        self.assertEqual(missing.returncode, 2)
        self.assertFalse(os.path.exists(self.path("none.sqlite")))

    def test_values_reach_sql_as_values(self):
        self.scan(self.path("lib"))
        for hostile in ["'; DROP TABLE file; --", "%", "_", "\\", '" OR 1=1 --']:
            with self.subTest(hostile):
                done = run("where", "--name", hostile, "--style", hostile, db=self.db)
                self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(run("where", "--name", "ballad", db=self.db).returncode, 0)


if __name__ == "__main__":
    unittest.main()
