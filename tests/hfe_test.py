#!/usr/bin/env python3
"""arrtool convert through its binary, against the tests' own HFE writer and reader: disks laid
out as other producers lay them convert to the image their sectors hold; the images that arrtool
writes read back with the tests' reader; hostile disks are refused with the damage named and
nothing written.
usage: hfe_test.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import hfe_writer  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL = os.path.join(BUILD, "arrtool")
FIXTURE = os.path.join(BUILD, "make_fixture")
ENV = dict(os.environ, PATH=os.environ["PATH"] + ":/usr/sbin:/sbin")


def run(*args):
    return subprocess.run([ARRTOOL, *args], capture_output=True, text=True, env=ENV)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Disks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.images = {}
        for kb in (720, 1440):
            img = os.path.join(cls.dir.name, "disk%d.img" % kb)
            subprocess.run([ARRTOOL, "mkimage", img, "--size", str(kb), "--label", "GIGS"],
                           check=True, capture_output=True)
            for n, count in enumerate((4, 64, 200)):
                arr = os.path.join(cls.dir.name, "SET%d.ARR" % n)
                subprocess.run([FIXTURE, "plain", str(count), arr], check=True,
                               capture_output=True)
                subprocess.run([ARRTOOL, "put", arr, img], check=True, capture_output=True)
            cls.images[kb] = read(img)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def convert(self, data, name):
        src, dest = self.path(name + ".hfe"), self.path(name + ".img")
        write(src, data)
        if os.path.exists(dest):
            os.remove(dest)
        return run("convert", src, dest), dest

    def test_producers_layouts_read_as_the_image(self):
        cases = [
            ("plain HD", 1440, {}),
            ("plain DD", 720, {}),
            ("interleaved", 720, {"interleave": 3}),
            ("short gaps", 720, {"gap3": 40}),
            ("unknown encoding", 720, {"encoding": 0xFF}),
            ("v3 with no-ops and index", 720, {"version": 3, "opcodes": True}),
            ("zero padding", 720, {"pad": 0x00}),
            ("bytes before the first mark", 720, {"lead": 30}),
            ("a shorter track", 720, {"side_bytes": 12200}),
        ]
        for what, kb, options in cases:
            with self.subTest(what):
                done, dest = self.convert(hfe_writer.write(self.images[kb], **options), "p")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(read(dest), self.images[kb])
                checked = subprocess.run(["fsck.fat", "-n", dest], capture_output=True, env=ENV)
                self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_written_disks_read_back_both_ways(self):
        for kb, image in self.images.items():
            with self.subTest(kb):
                src, hfe, back = self.path("w.img"), self.path("w.hfe"), self.path("w2.img")
                for name in (hfe, back):
                    if os.path.exists(name):
                        os.remove(name)
                write(src, image)
                done = run("convert", src, hfe)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout, "wrote an HFE disk of %s to %s from %s\n"
                                 % ("720 KB" if kb == 720 else "1.44 MB", hfe, src))
                sectors, damage = hfe_writer.read(read(hfe))
                self.assertEqual(damage, [])
                self.assertEqual(sectors, image)
                done = run("convert", hfe, back)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(read(back), image)

    def test_hostile_disks_are_refused_and_nothing_written(self):
        cases = [
            ("a bad data CRC", ("crc", 3, 1, 7), "cylinder 3 head 1 sector 7 fails its data CRC"),
            ("a sector twice", ("twice", 2, 0, 4), "cylinder 2 head 0 sector 4 is held twice on its track"),
            ("no sync", ("silent", 5, 1, 0), "cylinder 5 head 1 holds no sector mark"),
            ("a track of length 0", ("length", 6, 0, 0),
             "cylinder 6 head 0 holds no track (its length is 0)"),
            ("a track of length 65535", ("length", 79, 0, 65535),
             "cylinder 79 head 0: its track runs past the end of the file"),
        ]
        for what, spoil, damage in cases:
            with self.subTest(what):
                done, dest = self.convert(hfe_writer.write(self.images[720], spoil=spoil), "h")
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, "arrtool: %s is damaged: %s\n"
                                 % (self.path("h.hfe"), damage))
                self.assertEqual(done.stdout, "")
                self.assertFalse(os.path.exists(dest))
        data = bytearray(hfe_writer.write(self.images[720]))
        data[0x12:0x14] = (60000).to_bytes(2, "little")
        done, dest = self.convert(bytes(data), "h")
        self.assertEqual(done.stderr, "arrtool: %s is damaged: its track list lies past the end "
                         "of the file\n" % self.path("h.hfe"))
        self.assertFalse(os.path.exists(dest))

    def test_commands_work_inside_a_disk(self):
        # Through the walk, ls, an edit and put, as inside the image it came from; the disk's
        # other tracks stay byte for byte, and its sectors are the image that mtools reads.
        hfe = self.path("e.hfe")
        write(hfe, hfe_writer.write(self.images[720], interleave=2))
        before = read(hfe)
        listed = run("ls", hfe)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(hfe + "::SET1.ARR  ", listed.stdout)
        found = run("find", "--name", "Arr 3", self.dir.name)
        self.assertIn(hfe + "::SET1.ARR  A14", found.stdout)
        done = run("rename", hfe + "::set1.arr", "A12", "On Disk")
        self.assertEqual(done.returncode, 0, done.stderr)
        arr = self.path("new.arr")
        subprocess.run([FIXTURE, "plain", "3", arr], check=True)
        done = run("put", arr, hfe + "::NEW.ARR")
        self.assertEqual(done.returncode, 0, done.stderr)
        after = read(hfe)
        self.assertEqual(len(after), len(before))
        # The tracks the edits touched: those of the FATs, the root folder and two files'
        # clusters, a few cylinders at the disk's start.
        changed = {(i - 1024) // (49 * 512) for i in range(len(before)) if before[i] != after[i]}
        self.assertTrue(changed and max(changed) < 10, changed)
        sectors, damage = hfe_writer.read(after)
        self.assertEqual(damage, [])
        img = self.path("e.img")
        write(img, sectors)
        checked = subprocess.run(["fsck.fat", "-n", img], capture_output=True, env=ENV)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        out = self.path("got.arr")
        subprocess.run(["mcopy", "-n", "-i", img, "::NEW.ARR", out], check=True, env=ENV)
        self.assertEqual(read(out), read(arr))
        self.assertIn("A12  On Disk", run("list", hfe + "::SET1.ARR").stdout)
        # A disk of one floppy has no slot to format beside it.
        done = run("mkimage", hfe + "@1")
        self.assertEqual((done.returncode, done.stderr), (1, "arrtool: %s: an HFE disk holds one "
                                                             "floppy: convert a blank image to make one\n" % hfe))
        self.assertEqual(read(hfe), after)

    def test_destination_is_kept(self):
        src, dest = self.path("k.img"), self.path("k.hfe")
        write(src, self.images[720])
        write(dest, b"keep")
        done = run("convert", src, dest)
        self.assertEqual((done.returncode, done.stderr), (1, "arrtool: %s: File exists\n" % dest))
        self.assertEqual(read(dest), b"keep")
        done = run("convert", "--replace", src, src)
        self.assertEqual(done.stderr, "arrtool: %s is the file being converted\n" % src)
        self.assertEqual(read(src), self.images[720])
        done = run("convert", "--replace", src, dest)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(hfe_writer.read(read(dest))[0], self.images[720])
        write(src, b"neither")
        done = run("convert", src, self.path("n.hfe"))
        self.assertEqual(done.stderr,
                         "arrtool: %s is neither an HFE disk nor a floppy image\n" % src)


if __name__ == "__main__":
    unittest.main()
