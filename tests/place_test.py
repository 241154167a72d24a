#!/usr/bin/env python3
"""Addresses and sticks on the command line, through the real binaries: an address whose image,
stick or floppy is missing is refused and creates nothing; what ls and the walks print is taken
back; ls lists a stick's floppies; mkimage formats a slot in place; put refuses to replace unless
asked, checks room from the size and copies between images; get never writes onto its own image
or twice onto one file. mtools and fsck.fat are the oracles, each floppy read at its offset.
usage: place_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL = os.path.join(BUILD, "arrtool")
JSON2ARR = os.path.join(BUILD, "json2arr")
ARR2JSON = os.path.join(BUILD, "arr2json")
FIXTURE = os.path.join(BUILD, "make_fixture")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", PATH=os.environ["PATH"] + ":/usr/sbin:/sbin")
STRIDE = 1536 * 1024
FLOPPY = 1474560
LIMIT = 64 << 20  # the pipe limit of D7, as the user reads it in the docs


def tool(*args, check=True, **kw):
    return subprocess.run(args, capture_output=True, env=ENV, check=check, **kw)


def run(*args, stdin=None):
    return subprocess.run([ARRTOOL, *args], capture_output=True, input=stdin)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Places(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.samples = os.path.join(self.dir, "s")
        tool(FIXTURE, "samples", self.samples)
        self.demo = os.path.join(self.samples, "demo.arr")
        self.text = os.path.join(self.dir, "README.TXT")
        with open(self.text, "w") as f:
            f.write("set list for tonight\n")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def floppy(self, label, files):
        img = self.path("floppy.img")
        if os.path.exists(img):
            os.remove(img)
        tool("mformat", "-C", "-f", "1440", "-v", label, "-i", img, "::")
        for source, name in files:
            tool("mcopy", "-i", img, source, "::" + name)
        return read(img)

    def stick(self, slots, name="stick.img"):
        """A raw stick at the 1536 KiB stride: a floppy's bytes, or None for a slot of zeros."""
        stick = self.path(name)
        with open(stick, "wb") as f:
            for slot in slots:
                f.write((slot or b"").ljust(STRIDE, b"\0"))
        return stick

    def gig_stick(self, count):
        return self.stick([self.floppy("GIG%d" % n, [(self.demo, "GIG.ARR")])
                           for n in range(count)])

    def at(self, stick, n):
        return "%s@@%d" % (stick, n * STRIDE)

    def floppy_clean(self, stick, n):
        out = self.path("slot.img")
        with open(out, "wb") as f:
            f.write(read(stick)[n * STRIDE:n * STRIDE + FLOPPY])
        checked = tool("fsck.fat", "-n", out, check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout.decode())

    def free_kb(self, at):
        """The free space that mdir counts on the volume at an mtools address, in KB."""
        shown = tool("mdir", "-i", at, "::").stdout.decode().strip().splitlines()[-1]
        return int(shown.split("bytes free")[0].replace(" ", "")) // 1024

    def listing(self):
        return sorted(os.listdir(self.dir))

    # --- Addresses that name nothing -----------------------------------------------------------

    def test_mistyped_addresses_are_refused_and_make_nothing(self):
        stick = self.gig_stick(12)
        img = self.path("disk.img")
        with open(img, "wb") as f:
            f.write(self.floppy("DISK", [(self.demo, "GIG.ARR")]))
        json = self.path("demo.json")
        with open(json, "wb") as f:
            f.write(tool(ARR2JSON, self.demo).stdout)
        d = self.dir + "/"
        addresses = [
            (d + "flopy.img::GIG.ARR", d + "flopy.img: No such file or directory"),
            (d + "DISK.IMG::GIG.ARR", d + "DISK.IMG: No such file or directory"),
            (stick + "@-1::X.ARR", stick + " has no floppy -1: it holds 12, numbered 0 to 11"),
            (stick + "@12::X.ARR", stick + " has no floppy 12: it holds 12, numbered 0 to 11"),
            (stick + "@99999999999::X.ARR",
             stick + " has no floppy 99999999999: it holds 12, numbered 0 to 11"),
            (d + "none.img@3::X.ARR", d + "none.img: No such file or directory"),
        ]
        commands = [
            ("copy", lambda a: [ARRTOOL, "copy", self.demo, "1", a]),
            ("new", lambda a: [ARRTOOL, "new", a]),
            ("set", lambda a: [ARRTOOL, "set", a, "1", "tempo=120"]),
            ("rename", lambda a: [ARRTOOL, "rename", a, "1", "Evening"]),
            ("put", lambda a: [ARRTOOL, "put", self.demo, a]),
            ("rm", lambda a: [ARRTOOL, "rm", a]),
            ("list", lambda a: [ARRTOOL, "list", a]),
            ("json2arr -o", lambda a: [JSON2ARR, "-o", a, json]),
            ("mkimage", lambda a: [ARRTOOL, "mkimage", a.split("::")[0]]),
        ]
        before = (read(stick), read(img), self.listing())
        for address, line in addresses:
            for name, words in commands:
                if name == "mkimage" and ("@" not in address or "@12:" in address):
                    continue  # what mkimage makes: a new image, or the floppy that appends
                with self.subTest(command=name, address=address):
                    done = subprocess.run(words(address), capture_output=True, text=True)
                    program = "json2arr" if name.startswith("json2arr") else "arrtool"
                    self.assertEqual((done.returncode, done.stderr),
                                     (1, program + ": " + line + "\n"))
                    self.assertEqual((read(stick), read(img), self.listing()), before)

    def test_an_address_that_ls_or_a_walk_prints_is_taken_back(self):
        stick = self.stick([self.floppy("A", [(self.demo, "GIG.ARR"),
                                              (self.demo, "Long name set.arr")]),
                            self.floppy("B", [(self.demo, "SET.ARR")])])
        tool("mmd", "-i", self.at(stick, 1), "::SONGS")
        tool("mcopy", "-i", self.at(stick, 1), self.demo, "::SONGS/BALLADS.ARR")
        printed = set()
        for n in range(2):
            for line in run("ls", "%s@%d" % (stick, n)).stdout.decode().splitlines():
                printed.add(line.split("  ")[0])
        found = run("find", "--tempo", "1-300", stick).stdout.decode().splitlines()
        printed.update(line.split("  ")[0] for line in found)
        self.assertEqual(len(printed), 4, printed)
        for address in sorted(printed):
            with self.subTest(address=address):
                for words in (["list", address], ["verify", address], ["get", address, "-"],
                              ["set", "-n", address, "1", "tempo=100"]):
                    done = run(*words)
                    # verify finds what the demo holds: 1, yet not trouble.
                    self.assertEqual((done.returncode, done.stderr),
                                     (1 if words[0] == "verify" else 0, b""), words)

    # --- Sticks --------------------------------------------------------------------------------

    def test_ls_of_a_stick_lists_its_floppies(self):
        stick = self.stick([
            self.floppy("GIGS", [(self.demo, "GIG.ARR"), (self.demo, "B.ARR"),
                                 (self.text, "README.TXT")]),
            None,
            self.floppy("SPARE", []),
        ])
        shown = run("ls", stick)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout.decode(),
                         "%s@0  GIGS  3 files  8 arrangements  %d KB free\n"
                         "%s@1  not formatted\n"
                         "%s@2  SPARE  0 files  0 arrangements  %d KB free\n"
                         % (stick, self.free_kb(self.at(stick, 0)), stick, stick,
                            self.free_kb(self.at(stick, 2))))

    def test_walks_take_one_floppy_and_verify_passes_over_other_files(self):
        plain = self.path("plain.arr")
        tool(FIXTURE, "plain", "3", plain)
        stick = self.stick([
            self.floppy("A", [(plain, "GIG.ARR"), (self.text, "README.TXT")]),
            self.floppy("B", [(plain, "SET.ARR"), (self.path("s/wrong-magic.arr"), "STY.STY")]),
        ])
        one = stick + "@1::SET.ARR  A11  "
        rows = [  # (words, exit status, what stdout begins with)
            (["find", "--tempo", "1-300", stick + "@1"], 0, one),
            (["list", stick + "@1"], 0, one),
            (["verify", stick], 0, ""),
            (["verify", stick + "@0"], 0, ""),
            (["dupes", stick + "@1", stick + "@0"], 0, one),
        ]
        for words, status, start in rows:
            with self.subTest(words=words):
                done = run(*words)
                self.assertEqual((done.returncode, done.stderr), (status, b""))
                self.assertTrue(done.stdout.decode().startswith(start), done.stdout)
                if words[-1].endswith("@1"):
                    self.assertNotIn(b"@0::", done.stdout)

    def test_mkimage_formats_a_slot_in_place(self):
        stick = self.gig_stick(12)
        before = read(stick)
        made = run("mkimage", stick + "@12", "--label", "NEW")
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertFalse(os.path.exists(stick + "@12"))
        self.assertEqual(read(stick)[:12 * STRIDE], before)
        self.floppy_clean(stick, 12)
        self.assertIn("Volume in drive : is NEW",
                      tool("mdir", "-i", self.at(stick, 12), "::").stdout.decode())
        again = run("mkimage", stick + "@3")
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"formatted already: --replace", again.stderr)
        self.assertEqual(run("mkimage", stick + "@14").returncode, 1)
        created = run("new", stick + "@12::GIG.ARR")
        self.assertEqual(created.returncode, 0, created.stderr)
        self.floppy_clean(stick, 12)
        self.assertEqual(read(stick)[:12 * STRIDE], before)
        replaced = run("mkimage", "--replace", stick + "@3")
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        self.assertEqual(run("ls", stick + "@3").stdout, b"")
        self.assertEqual(read(stick)[:3 * STRIDE], before[:3 * STRIDE])
        self.assertEqual(read(stick)[4 * STRIDE:12 * STRIDE], before[4 * STRIDE:12 * STRIDE])

    # --- put and get ---------------------------------------------------------------------------

    def test_put_replaces_only_when_asked(self):
        img = self.path("disk.img")
        with open(img, "wb") as f:
            f.write(self.floppy("DISK", [(self.path("s/more-than-64-names.arr"), "GIG.ARR")]))
        before = read(img)
        rows = [
            (["put", self.demo, img + "::GIG.ARR"], 1,
             b"", b"arrtool: " + img.encode() + b"::GIG.ARR already exists: --replace writes "
                  b"over it\n"),
            (["put", "-n", "--replace", self.demo, img + "::gig.arr"], 0,
             b"would put " + self.demo.encode() + b" (596 bytes) as " + img.encode() +
             b"::GIG.ARR, replacing the file there\n", b""),
        ]
        for words, status, out, err in rows:
            with self.subTest(words=words):
                done = run(*words)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, out, err))
                self.assertEqual(read(img), before)
        done = run("put", "--replace", self.demo, img + "::gig.arr")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(tool("mtype", "-i", img, "::GIG.ARR").stdout, read(self.demo))

    def test_put_refuses_a_source_too_large_from_its_size(self):
        img = self.path("disk.img")
        with open(img, "wb") as f:
            f.write(self.floppy("DISK", []))
        big = self.path("big.arr")
        with open(big, "wb") as f:
            f.truncate(3 << 30)  # sparse: 3 GB that take no room
        before = read(img)
        # Its peak memory (GNU time's last line, in KB): far below what reading 3 GB takes,
        # also with the sanitizers' own.
        done = tool("/usr/bin/time", "-f", "%M", ARRTOOL, "put", big, img, check=False)
        *said, _, peak = done.stderr.decode().splitlines()  # and GNU time's status line
        self.assertLess(int(peak), 100 * 1024)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(said, ["arrtool: " + img + " is full: 3145728 KB needed, %d KB free"
                                % self.free_kb(img)])
        self.assertEqual(read(img), before)

    def test_put_copies_between_images_and_floppies(self):
        src = self.path("src.img")
        with open(src, "wb") as f:
            f.write(self.floppy("SRC", [(self.demo, "GIG.ARR")]))
        stick = self.gig_stick(4)
        before = read(stick)
        done = run("put", src + "::gig.arr", stick + "@3::songs.arr")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(tool("mtype", "-i", self.at(stick, 3), "::SONGS.ARR").stdout,
                         read(self.demo))
        self.floppy_clean(stick, 3)
        self.assertEqual(read(stick)[:3 * STRIDE], before[:3 * STRIDE])
        done = run("put", src + "::GIG.ARR", stick + "@2")
        self.assertEqual(done.returncode, 1)  # GIG.ARR is there already
        self.assertEqual(read(stick)[:3 * STRIDE], before[:3 * STRIDE])

    def test_get_never_writes_onto_its_image_nor_twice_onto_one_file(self):
        stick = self.gig_stick(2)
        img = self.path("disk.img")
        with open(img, "wb") as f:
            f.write(self.floppy("DISK", [(self.demo, "GIG.ARR")]))
        os.symlink(img, self.path("link.img"))
        out = self.path("out")
        os.mkdir(out)
        before = (read(stick), read(img))
        rows = [
            ([img + "::GIG.ARR", img], img + ": it is the image that " + img +
             "::GIG.ARR is read from: give another DEST"),
            ([img + "::GIG.ARR", self.path("link.img")], self.path("link.img") +
             ": it is the image that " + img + "::GIG.ARR is read from: give another DEST"),
            ([stick + "@0::GIG.ARR", stick + "@1::gig.arr", out], out + "/GIG.ARR" +
             ": two of the files given would be written there: get them into different folders"),
            ([stick + "@0::GIG.ARR", stick + "@1::GIG.ARR", out], out + "/GIG.ARR" +
             ": two of the files given would be written there: get them into different folders"),
            ([img + "::GIG.ARR", self.path("flopy.img::GIG.ARR")],
             self.path("flopy.img") + ": No such file or directory"),
        ]
        for words, line in rows:
            with self.subTest(words=words):
                done = run("get", *words)
                self.assertEqual((done.returncode, done.stderr.decode()),
                                 (1, "arrtool: " + line + "\n"))
                self.assertEqual((read(stick), read(img)), before)
                self.assertEqual(os.listdir(out), [])
                self.assertFalse(os.path.exists(self.path("flopy.img::GIG.ARR")))

    def test_get_of_ten_files_syncs_once_for_their_folder(self):
        if shutil.which("strace") is None:
            self.skipTest("no strace")
        img = self.path("disk.img")
        with open(img, "wb") as f:
            f.write(self.floppy("DISK", [(self.demo, "F%d.ARR" % n) for n in range(10)]))
        out = self.path("out")
        os.mkdir(out)
        # LeakSanitizer cannot work under ptrace: a sanitized build runs here without it.
        traced = tool("strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,syncfs,sync",
                      "env", "ASAN_OPTIONS=detect_leaks=0",
                      ARRTOOL, "get", *["%s::F%d.ARR" % (img, n) for n in range(10)], out)
        syncs = [line for line in traced.stderr.decode().splitlines() if "sync" in line]
        self.assertEqual(len(syncs), 1, syncs)
        for n in range(10):
            self.assertEqual(read(os.path.join(out, "F%d.ARR" % n)), read(self.demo))

    # --- Sticks as they lie -------------------------------------------------------------------

    def test_sticks_as_they_lie(self):
        gig = lambda label: self.floppy(label, [(self.demo, "GIG.ARR")])
        wide = 1600 * 1024
        # A 1600 KiB stick that still holds an old boot sector at 1536 KiB.
        stale = self.path("stale.img")
        with open(stale, "wb") as f:
            floppies = [gig("F%d" % n) for n in range(3)]
            data = bytearray(b"".join(x.ljust(wide, b"\0") for x in floppies))
            data[STRIDE:STRIDE + 512] = floppies[0][:512]
            f.write(data)
        put = run("put", self.demo, stale + "@1::NEW.ARR")
        self.assertEqual(put.returncode, 0, put.stderr)
        self.assertIn("NEW.ARR", tool("mdir", "-b", "-i", "%s@@%d" % (stale, wide),
                                      "::").stdout.decode())
        self.assertEqual(bytes(read(stale)[2 * wide:]), bytes(data[2 * wide:]))
        # Floppy 1 never formatted: 2 and up are reached all the same.
        gap = self.stick([gig("A"), None, gig("C"), gig("D")], "gap.img")
        found = run("find", "--tempo", "1-300", gap)
        self.assertEqual(found.returncode, 0, found.stderr)
        self.assertEqual(sorted({l.split("  ")[0] for l in found.stdout.decode().splitlines()}),
                         ["%s@%d::GIG.ARR" % (gap, n) for n in (0, 2, 3)])
        refused = run("list", gap + "@1::GIG.ARR")
        self.assertEqual(refused.returncode, 1)
        # An image one byte longer than its sectors is walked as mtools reads it.
        odd = self.path("odd.img")
        with open(odd, "wb") as f:
            f.write(gig("ODD") + b"\0")
        found = run("list", odd)
        self.assertEqual((found.returncode, found.stdout.decode().split("  ")[0]),
                         (0, odd + "::GIG.ARR"))

    def test_a_mounted_block_device_is_not_written(self):
        # Any file system serves: the refusal comes before the device is read as a volume.
        img = self.path("mounted.img")
        with open(img, "wb") as f:
            f.truncate(4 << 20)
        if shutil.which("mkfs.ext2", path=ENV["PATH"]) is None:
            self.skipTest("no mkfs.ext2")
        tool("mkfs.ext2", "-q", img)
        attached = tool("losetup", "-f", "--show", img, check=False)
        if attached.returncode != 0:
            self.skipTest("no loop device: " + attached.stderr.decode().strip())
        device = attached.stdout.decode().strip()
        point = self.path("mnt")
        os.mkdir(point)
        try:
            if tool("mount", "-t", "ext2", device, point, check=False).returncode != 0:
                self.skipTest("no mount")
            try:
                before = read(img)
                for words in (["put", self.demo, device + "::X.ARR"], ["mkimage", device + "@0"]):
                    with self.subTest(words=words):
                        done = run(*words)
                        self.assertEqual((done.returncode, done.stderr.decode()), (
                            1, "arrtool: %s: it is mounted on %s: unmount it before writing\n"
                            % (device, point)))
                self.assertEqual(read(img), before)
            finally:
                tool("umount", point, check=False)
        finally:
            tool("losetup", "-d", device, check=False)

    # --- Names typed for a volume --------------------------------------------------------------

    def test_names_in_any_case_are_stored_upper_case(self):
        img = self.path("disk.img")
        with open(img, "wb") as f:
            f.write(self.floppy("DISK", []))
        tool("mmd", "-i", img, "::SONGS")
        json = self.path("demo.json")
        with open(json, "wb") as f:
            f.write(tool(ARR2JSON, self.demo).stdout)
        for words in ([ARRTOOL, "put", self.demo, img + "::songs/lower.arr"],
                      [ARRTOOL, "new", img + "::new.arr"],
                      [ARRTOOL, "copy", self.demo, "1", img + "::songs/Mixed.Arr"],
                      [JSON2ARR, "-o", img + "::Songs/json.arr", json]):
            with self.subTest(words=words):
                done = subprocess.run(words, capture_output=True)
                self.assertEqual(done.returncode, 0, done.stderr)
        listed = tool("mdir", "-b", "-/", "-i", img, "::").stdout.decode()
        for name in ("::/SONGS/LOWER.ARR", "::/NEW.ARR", "::/SONGS/MIXED.ARR", "::/SONGS/JSON.ARR"):
            self.assertIn(name, listed)
        self.assertEqual(tool("mtype", "-i", img, "::SONGS/JSON.ARR").stdout, read(self.demo))
        checked = tool("fsck.fat", "-n", img, check=False)
        self.assertEqual(checked.returncode, 0, checked.stdout.decode())

    # --- The one stream limit ------------------------------------------------------------------

    def test_a_pipe_is_read_up_to_64_mib_and_no_further(self):
        demo = read(self.demo)
        for size, status, err in ((LIMIT, 0, b""),
                                  (LIMIT + 1, 1, b"arrtool: - is too large to read from a pipe\n")):
            with self.subTest(size=size):
                done = run("list", "-", stdin=demo.ljust(size, b"\0"))
                self.assertEqual((done.returncode, done.stderr), (status, err))
                self.assertEqual(done.stdout.count(b"\n"), 4 if status == 0 else 0)


if __name__ == "__main__":
    unittest.main(verbosity=1)
