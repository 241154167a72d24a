#!/usr/bin/env python3
"""arrtool on files inside disk images, through its binary, with mtools and dosfstools as the
oracles: images made by mformat and mkfs.fat and filled by mcopy; after each edit fsck.fat -n
finds the volume clean, mcopy reads back what the same edit gives on a loose file, and every
byte outside the touched file's clusters, FAT entries and folder entries is as it was.
usage: volume_arrtool_test.py BUILD_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import readme_session

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL = os.path.join(BUILD, "arrtool")
FIXTURE = os.path.join(BUILD, "make_fixture")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=os.environ["PATH"] + ":/usr/sbin:/sbin")


def tool(*args, check=True):
    return subprocess.run(args, capture_output=True, env=ENV, check=check)


# The journals of block devices go to a state folder of the tests' own.
STATE = tempfile.mkdtemp()


def run(*args, cwd=None):
    return subprocess.run([ARRTOOL, *args], capture_output=True, text=True, cwd=cwd,
                          env=dict(os.environ, XDG_STATE_HOME=STATE))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fsck_clean(test, img):
    checked = tool("fsck.fat", "-n", img, check=False)
    test.assertEqual(checked.returncode, 0, checked.stdout.decode() + checked.stderr.decode())


def mcopy_out(img, path, out):
    if os.path.exists(out):
        os.remove(out)
    tool("mcopy", "-n", "-i", img, "::" + path, out)
    return read(out)


class Layout:
    """Where a FAT volume keeps its parts, from the boot sector, and the clusters of a file as
    mshowfat tells them."""

    def __init__(self, img):
        self.img = img
        data = read(img)
        (self.sector, self.per_cluster, reserved, self.fats, root, total16, _, self.fat_sectors) = \
            struct.unpack_from("<HBHBHHBH", data, 11)
        self.fat = reserved * self.sector
        self.root = self.fat + self.fats * self.fat_sectors * self.sector
        self.data = self.root + (root * 32 + self.sector - 1) // self.sector * self.sector
        self.root_end = self.data
        clusters = ((total16 or struct.unpack_from("<I", data, 32)[0]) * self.sector - self.data) \
            // (self.sector * self.per_cluster)
        self.fat16 = clusters >= 4085

    def clusters(self, path):
        shown = tool("mshowfat", "-i", self.img, "::" + path, check=False).stdout.decode()
        found = []
        for part in shown[shown.find("<"):].strip().strip("<>").split("><"):
            if part:
                low, _, high = part.partition("-")
                found += range(int(low), int(high or low) + 1)
        return found

    def cluster_bytes(self, c):
        size = self.sector * self.per_cluster
        return range(self.data + (c - 2) * size, self.data + (c - 1) * size)

    def fat_bytes(self, c):
        at = c * 2 if self.fat16 else c + c // 2
        return [self.fat + k * self.fat_sectors * self.sector + at + i
                for k in range(self.fats) for i in (0, 1)]

    def folder_bytes(self, folder):
        if not folder:
            return range(self.root, self.root_end)
        return [b for c in self.clusters(folder) for b in self.cluster_bytes(c)]


def short_name(name):
    base, _, ext = name.upper().partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode()


def touched(img_before, img_after, path, short):
    """The bytes that an edit of path may change, in both images: its clusters, their FAT
    entries, its slots in its folder (named short before or after) and the long name's slots
    before them."""
    allowed = set()
    folder = path.rpartition("/")[0]
    for img in (img_before, img_after):
        layout = Layout(img)
        data = read(img)
        for c in layout.clusters(path):
            allowed.update(layout.cluster_bytes(c))
            allowed.update(layout.fat_bytes(c))
        region = list(layout.folder_bytes(folder))
        slots = [region[i] for i in range(0, len(region), 32)]
        for n, at in enumerate(slots):
            if data[at + 1:at + 11] == short[1:] and data[at + 11] != 0x0F:
                allowed.update(range(at, at + 32))
                back = n - 1
                while back >= 0 and data[slots[back] + 11] == 0x0F:
                    allowed.update(range(slots[back], slots[back] + 32))
                    back -= 1
    if folder:  # a folder that grows takes a cluster, linked from its last one
        had, has = Layout(img_before).clusters(folder), Layout(img_after).clusters(folder)
        layout = Layout(img_after)
        for c in has[len(had) - 1:] if has != had else []:
            allowed.update(layout.fat_bytes(c))
            if c not in had:
                allowed.update(layout.cluster_bytes(c))
    return allowed


IMAGES = [
    ("720", ["mformat", "-C", "-f", "720", "-i", "IMG", "::"]),
    ("1440", ["mformat", "-C", "-f", "1440", "-v", "GIGS", "-i", "IMG", "::"]),
    ("fat16", ["mkfs.fat", "-C", "-F", "16", "-n", "SONGS", "IMG", "32768"]),
]


class Images(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.samples = os.path.join(self.dir, "s")
        subprocess.run([FIXTURE, "samples", self.samples], check=True, capture_output=True)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def sample(self, name):
        return os.path.join(self.samples, name + ".arr")

    # The files of every image: two arrangement files (one in a subfolder), one under a long
    # name, one that is none.
    FILES = [("GIG.ARR", "demo"), ("SONGS/BALLADS.ARR", "demo"),
             ("Long name set.arr", "cut-in-record"), ("README.TXT", None)]

    def filled(self, command, name="disk.img"):
        img = self.path(name)
        if os.path.exists(img):
            os.remove(img)
        tool(*[img if word == "IMG" else word for word in command])
        tool("mmd", "-i", img, "::SONGS")
        for inside, sample in self.FILES:
            source = self.sample(sample) if sample else __file__
            tool("mcopy", "-i", img, source, "::" + inside)
        return img

    def test_ls_list_and_get_give_what_mcopy_gives(self):
        for kind, command in IMAGES:
            with self.subTest(kind):
                img = self.filled(command)
                shown = run("ls", img)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                lines = shown.stdout.splitlines()
                self.assertEqual([line.split("  ")[0] for line in lines],
                                 [img + "::" + inside for inside, _ in
                                  [self.FILES[0], self.FILES[2], self.FILES[3], self.FILES[1]]])
                for inside, sample in self.FILES:
                    copy = mcopy_out(img, inside, self.path("copy"))
                    address = img + "::" + inside
                    line = next(line for line in lines if line.startswith(address + "  "))
                    self.assertIn("  %d  " % len(copy), line)
                    loose = run("list", self.path("copy"))
                    inside_list = run("list", address)
                    self.assertEqual(inside_list.returncode, loose.returncode)
                    self.assertEqual(inside_list.stdout,
                                     loose.stdout.replace(self.path("copy"), address))
                    if sample == "demo":
                        self.assertTrue(line.endswith("arrangement file, 4 arrangements"), line)
                    else:
                        self.assertFalse(line.endswith("arrangements"), line)
                    got = run("get", address, self.path("got"))
                    self.assertEqual(got.returncode, 0, got.stderr)
                    self.assertEqual(read(self.path("got")), copy)
                # A walk enters the image: the same rows as each file inside.
                walked = run("list", self.dir)
                for inside in ("GIG.ARR", "SONGS/BALLADS.ARR"):
                    self.assertIn(img + "::" + inside + "  A11  ", walked.stdout)

    def test_edits_inside_match_edits_of_loose_files(self):
        # (subcommand words with FILE for the file edited, the file inside, its 8.3 name after)
        edits = [
            (["copy", "SRC", "2", "FILE"], "GIG.ARR", "GIG.ARR"),
            (["copy", "SRC", "1-4", "FILE", "3"], "SONGS/BALLADS.ARR", "BALLADS.ARR"),
            (["move", "FILE", "1", "3"], "GIG.ARR", "GIG.ARR"),
            (["swap", "FILE", "1", "4"], "SONGS/BALLADS.ARR", "BALLADS.ARR"),
            (["delete", "FILE", "2-3"], "GIG.ARR", "GIG.ARR"),
            (["rename", "FILE", "1", "Evening"], "GIG.ARR", "GIG.ARR"),
            (["new", "FILE"], "SONGS/NEW.ARR", "NEW.ARR"),
        ]
        for kind, command in IMAGES:
            for words, inside, short in edits:
                with self.subTest(kind=kind, edit=words[0], file=inside):
                    img = self.filled(command)
                    before = self.path("before.img")
                    shutil.copy(img, before)
                    loose = self.path("loose.arr")
                    if os.path.exists(loose):
                        os.remove(loose)
                    if words[0] != "new":
                        mcopy_out(img, inside, loose)
                    source = self.sample("demo")
                    address = img + "::" + inside
                    if words[0] != "new":
                        dry = run(words[0], "-n",
                                  *[address if w == "FILE" else source if w == "SRC" else w
                                    for w in words[1:]])
                        self.assertEqual(dry.returncode, 0, dry.stderr)
                        self.assertEqual(read(img), read(before))
                    done = run(*[address if w == "FILE" else source if w == "SRC" else w
                                 for w in words])
                    self.assertEqual(done.returncode, 0, done.stderr)
                    run(*[loose if w == "FILE" else source if w == "SRC" else w for w in words])
                    fsck_clean(self, img)
                    self.assertEqual(mcopy_out(img, inside, self.path("copy")), read(loose))
                    for other, _ in self.FILES:
                        if other != inside:
                            self.assertEqual(mcopy_out(img, other, self.path("a")),
                                             mcopy_out(before, other, self.path("b")))
                    allowed = touched(before, img, inside, short_name(short))
                    old, new = read(before), read(img)
                    stray = [i for i in range(len(old)) if old[i] != new[i] and i not in allowed]
                    self.assertEqual(stray, [])

    def test_put_rm_and_mkimage(self):
        img = self.path("new.img")
        self.assertEqual(run("mkimage", "-n", img).returncode, 0)
        self.assertFalse(os.path.exists(img))
        made = run("mkimage", img, "--size", "720", "--label", "MY SET")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(os.path.getsize(img), 720 * 1024)
        fsck_clean(self, img)
        self.assertIn("Volume in drive : is MY SET", tool("mdir", "-i", img, "::").stdout.decode())
        again = run("mkimage", img)
        self.assertEqual((again.returncode, again.stderr), (1, "arrtool: " + img + ": File exists\n"))

        gig = self.path("gig.arr")
        shutil.copy(self.sample("demo"), gig)
        put = run("put", gig, self.sample("demo"), img)
        self.assertEqual(put.returncode, 0, put.stderr)
        fsck_clean(self, img)
        self.assertEqual(mcopy_out(img, "GIG.ARR", self.path("c")), read(gig))
        self.assertEqual(mcopy_out(img, "DEMO.ARR", self.path("c")), read(gig))
        tool("mmd", "-i", img, "::SETS")
        self.assertEqual(run("put", gig, img + "::SETS").returncode, 0)
        self.assertEqual(run("put", gig, img + "::SETS/TONIGHT.ARR").returncode, 0)
        self.assertEqual(mcopy_out(img, "SETS/TONIGHT.ARR", self.path("c")), read(gig))
        self.assertEqual(mcopy_out(img, "SETS/GIG.ARR", self.path("c")), read(gig))
        fsck_clean(self, img)

        before = read(img)
        refused = [
            (["put", gig, img + "::a+b.arr"],
             img + "::a+b.arr: a new name must be 8.3: '+' cannot stand in an 8.3 name"),
            (["put", self.path("missing.arr"), img], self.path("missing.arr") +
             ": No such file or directory"),
            (["rm", img + "::NONE.ARR"], img + "::NONE.ARR: no such file in the image"),
            (["rm", img + "::SETS"], img + "::SETS is a folder"),
        ]
        for words, line in refused:
            with self.subTest(words[0]):
                result = run(*words)
                self.assertEqual((result.returncode, result.stderr), (1, "arrtool: " + line + "\n"))
                self.assertEqual(read(img), before)
        self.assertEqual(run("rm", "-n", img + "::GIG.ARR").returncode, 0)
        self.assertEqual(read(img), before)
        removed = run("rm", img + "::GIG.ARR", img + "::SETS/TONIGHT.ARR")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        fsck_clean(self, img)
        listed = tool("mdir", "-b", "-/", "-i", img, "::").stdout.decode()
        self.assertNotIn("GIG.ARR", listed.replace("SETS/GIG.ARR", ""))
        self.assertNotIn("TONIGHT", listed)

        # A full image: nothing written.
        big = self.path("big.arr")
        with open(big, "wb") as f:
            f.write(b"\1" * 800 * 1024)
        full = run("put", big, img)
        self.assertEqual(full.returncode, 1)
        self.assertRegex(full.stderr, r"^arrtool: " + img + r" is full: 800 KB needed, \d+ KB free\n$")

    def test_hostile_images(self):
        source = self.filled(IMAGES[1][1], "good.img")
        layout = Layout(source)
        good = read(source)

        def entry(data, short):
            for at in range(layout.root, layout.root_end, 32):
                if data[at:at + 11] == short_name(short):
                    return at
            raise AssertionError(short)

        def fat12(data, c, value):
            for k in range(layout.fats):
                at = layout.fat + k * layout.fat_sectors * layout.sector + c + c // 2
                pair = struct.unpack_from("<H", data, at)[0]
                pair = (pair & 0x000F) | (value << 4) if c & 1 else (pair & 0xF000) | value
                struct.pack_into("<H", data, at, pair)

        gig = layout.clusters("GIG.ARR")
        songs = layout.clusters("SONGS")[0]

        def loop(d):
            fat12(d, gig[-1], gig[0])

        def past_end(d):
            struct.pack_into("<H", d, entry(d, "GIG.ARR") + 26, 5000)

        def disagree(d):
            d[layout.fat + layout.fat_sectors * layout.sector + 300] ^= 0xFF

        def contains_itself(d):
            folder = layout.cluster_bytes(songs)[0]
            for at in range(folder + 64, folder + 512, 32):
                if d[at] not in (0, 0xE5) and d[at + 11] != 0x0F:
                    d[at + 11] = 0x10
                    struct.pack_into("<H", d, at + 26, songs)
                    return
            raise AssertionError("no entry in SONGS")

        def larger(d):
            struct.pack_into("<I", d, entry(d, "GIG.ARR") + 28, 100000)

        def no_sector_size(d):
            d[11:13] = b"\0\0"

        def more_clusters(d):  # 5760 sectors, and a FAT of 24 sectors that can count them
            struct.pack_into("<H", d, 19, 5760)
            struct.pack_into("<H", d, 22, 24)

        rows = [
            ("loop", loop, "GIG.ARR",
             "::GIG.ARR is damaged: its cluster chain loops back to cluster %d" % gig[0]),
            ("cluster past the end", past_end, "GIG.ARR",
             "::GIG.ARR is damaged: its first cluster 5000 lies outside the volume"),
            ("FATs disagree", disagree, None,
             " cannot be written: its FAT copies 1 and 2 disagree, first at byte 300"),
            ("folder contains itself", contains_itself, None,
             "::SONGS/BALLADS.ARR is damaged: the folder contains itself: its cluster %d is "
             "that of SONGS" % songs),
            ("file larger than its chain", larger, "GIG.ARR",
             "::GIG.ARR is damaged: its cluster chain holds %d clusters, its 100000 bytes need "
             "196" % len(gig)),
            ("0 bytes per sector", no_sector_size, "GIG.ARR",
             " is not a FAT volume: 0 bytes per sector"),
            ("cluster count beyond the image", more_clusters, "GIG.ARR",
             " is cut short: its boot sector counts 2949120 bytes, the image holds 1474560"),
            ("cut short", lambda d: d.__delitem__(slice(1000000, None)), "GIG.ARR",
             " is cut short: its boot sector counts 1474560 bytes, the image holds 1000000"),
        ]
        for what, spoil, readable, line in rows:
            with self.subTest(what):
                img = self.path("bad.img")
                data = bytearray(good)
                spoil(data)
                with open(img, "wb") as f:
                    f.write(data)
                if readable:
                    listed = run("list", img + "::" + readable)
                    self.assertEqual((listed.returncode, listed.stderr),
                                     (1, "arrtool: " + img + line + "\n"))
                for words in (["put", self.sample("demo"), img + "::SONGS/X.ARR"],
                              ["copy", self.sample("demo"), "1", img + "::NEW.ARR"],
                              ["rm", img + "::SONGS/BALLADS.ARR"]):
                    result = run(*words)
                    self.assertEqual(result.returncode, 1, words)
                    self.assertTrue(result.stderr.startswith("arrtool: " + img), result.stderr)
                    self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                    self.assertEqual(read(img), bytes(data))
                if what == "loop":  # a walk reports it, and finds what is sound
                    found = run("find", "--tempo", "100-130", img)
                    self.assertEqual(found.returncode, 2)
                    self.assertIn("arrtool: " + img + line + "\n", found.stderr)
                    self.assertIn(img + "::SONGS/BALLADS.ARR  A11  Pop Ballad", found.stdout)
                if what == "FATs disagree":  # still read, from the first copy
                    self.assertEqual(run("list", img + "::GIG.ARR").returncode, 0)
                    self.assertEqual(run("put", self.sample("demo"), img).stderr,
                                     "arrtool: " + img + line + "\n")

    def test_stick_of_three_floppies(self):
        floppies = [self.filled(IMAGES[1][1], "f%d.img" % n) for n in range(3)]
        for stride in (1536 * 1024, 1600 * 1024):
            with self.subTest(stride=stride):
                stick = self.path("stick.img")
                with open(stick, "wb") as f:
                    for floppy in floppies:
                        f.write(read(floppy).ljust(stride, b"\0"))
                shown = run("ls", stick)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                free = tool("mdir", "-i", floppies[0], "::").stdout.decode().strip()
                free = int(free.splitlines()[-1].split("bytes free")[0].replace(" ", "")) // 1024
                self.assertEqual(shown.stdout, "".join(
                    "%s@%d  GIGS  4 files  8 arrangements  %d KB free\n" % (stick, n, free)
                    for n in range(3)))
                for n in range(3):
                    files = run("ls", stick + "@%d" % n)
                    self.assertIn(stick + "@%d::SONGS/BALLADS.ARR  596  " % n, files.stdout)
                found = run("find", "--tempo", "100-130", self.dir)
                self.assertIn(stick + "@1::GIG.ARR  A11  Pop Ballad", found.stdout)
                before = read(stick)
                copied = run("copy", stick + "@0::GIG.ARR", "1", stick + "@2::SET.ARR")
                self.assertEqual(copied.returncode, 0, copied.stderr)
                after = read(stick)
                self.assertEqual(after[:2 * stride], before[:2 * stride])
                floppy2 = self.path("floppy2.img")
                with open(floppy2, "wb") as f:
                    f.write(after[2 * stride:2 * stride + 1474560])
                fsck_clean(self, floppy2)
                self.assertEqual(run("list", stick + "@2::SET.ARR").stdout.count("\n"), 1)
                missing = run("list", stick + "@3::GIG.ARR")
                self.assertEqual(missing.stderr,
                                 "arrtool: " + stick + " has no floppy 3: it holds 3, numbered 0 to 2\n")
        lone = self.path("lone.img")
        with open(lone, "wb") as f:
            f.write(read(floppies[0]).ljust(4 * 1024 * 1024, b"\0"))
        refused = run("list", lone + "@1::GIG.ARR")
        self.assertEqual(refused.stderr,
                         "arrtool: " + lone + " has no floppy 1: it holds 1, numbered 0 to 0\n")

    def test_the_evening_in_the_readme_runs_as_it_stands(self):
        session = readme_session.section("Disk images").split("```\n", 1)[1]
        steps = readme_session.steps(session.split("```", 1)[0])
        os.makedirs(self.path("library"))
        shutil.copy(self.sample("demo"), self.path("library/demo.arr"))
        environment = dict(ENV, PATH=BUILD + os.pathsep + ENV["PATH"])
        # The dates that ls shows are today's.
        undated = lambda lines: [re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d", "DATE", l) for l in lines]
        for command, expected in steps:
            with self.subTest(command=command):
                result = subprocess.run(command, shell=True, cwd=self.dir, env=environment,
                                        capture_output=True, text=True)
                self.assertEqual(undated(result.stdout.splitlines()), undated(expected))

    def test_block_device_is_written_in_place_when_it_may_be(self):
        img = self.filled(IMAGES[1][1])
        for read_only in (True, False):
            with self.subTest(read_only=read_only):
                attached = subprocess.run(["losetup", "-f", "--show"] + (["-r"] if read_only else [])
                                          + [img], capture_output=True, text=True, env=ENV)
                if attached.returncode != 0:
                    self.skipTest("no loop device: " + attached.stderr.strip())
                device = attached.stdout.strip()
                try:
                    listed = run("list", device + "::GIG.ARR")
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    before = read(img)
                    put = run("put", self.sample("demo"), device)
                    if read_only:
                        self.assertEqual(put.stderr, "arrtool: " + device + ": Operation not permitted\n")
                        self.assertEqual(read(img), before)
                    else:
                        self.assertEqual(put.returncode, 0, put.stderr)
                finally:
                    subprocess.run(["losetup", "-d", device], env=ENV)
                # No journal is left behind, whether the write was refused or done.
                self.assertEqual(os.listdir(os.path.join(STATE, "arrtool")) if os.path.isdir(
                    os.path.join(STATE, "arrtool")) else [], [])
        fsck_clean(self, img)
        self.assertEqual(mcopy_out(img, "DEMO.ARR", self.path("c")), read(self.sample("demo")))


if __name__ == "__main__":
    unittest.main(verbosity=1)
