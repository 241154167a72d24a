#!/usr/bin/env python3
"""Edits in place, killed: arrtool's edits of an image and of a stick's floppy are killed
(SIGKILL, by strace's fault injection) at each of their writes in turn; the next command that
opens the image puts the old bytes back and says so, and the image is then byte for byte as it
was and clean to fsck.fat. A journal that belongs to another image, or to none, is never
applied."""

import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL = os.path.join(BUILD, "arrtool")
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo.arr")
STATE = tempfile.mkdtemp()
# LeakSanitizer cannot run under strace's ptrace; the other tests look for leaks.
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", XDG_STATE_HOME=STATE, ASAN_OPTIONS="detect_leaks=0",
           PATH=os.environ["PATH"] + ":/usr/sbin:/sbin")
FLOPPY = 1474560
STRIDE = 1600 * 1024


def run(*args):
    return subprocess.run(args, capture_output=True, env=ENV)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    """A short stand-in for a file's bytes, so that a failure does not print a whole image."""
    return hashlib.sha256(read(path)).hexdigest()


class Journal(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def image(self):
        """A floppy holding GIG.ARR and DEMO.ARR, and a raw stick of three such floppies."""
        img = self.path("disk.img")
        self.assertEqual(run(ARRTOOL, "mkimage", img).returncode, 0)
        gig = self.path("GIG.ARR")
        shutil.copy(DEMO, gig)
        self.assertEqual(run(ARRTOOL, "put", gig, DEMO, img).returncode, 0)
        stick = self.path("stick.img")
        with open(stick, "wb") as f:
            for _ in range(3):
                f.write(read(img).ljust(STRIDE, b"\0"))
        return img, stick

    def fsck_clean(self, img, offset=0):
        one = self.path("one.img")
        with open(one, "wb") as f:
            f.write(read(img)[offset:offset + FLOPPY])
        checked = run("fsck.fat", "-n", one)
        self.assertEqual(checked.returncode, 0, checked.stdout.decode())

    def writes(self, words):
        """How many times the edit calls pwrite."""
        counted = run("strace", "-f", "-c", "-e", "trace=pwrite64", *words)
        self.assertEqual(counted.returncode, 0, counted.stderr)
        lines = [line.split() for line in counted.stderr.decode().splitlines()]
        return next(int(line[3]) for line in lines if line and line[-1] == "pwrite64")

    def test_an_edit_killed_at_each_write_is_undone(self):
        if shutil.which("strace") is None:
            self.skipTest("no strace")
        img, stick = self.image()
        # The edit, the image it changes, and where the floppy lies in it.
        rows = [
            ("put", ["put", DEMO, "{img}::NEW.ARR"], "disk.img", 0),
            ("rm", ["rm", "{img}::GIG.ARR"], "disk.img", 0),
            ("set", ["set", "{img}::DEMO.ARR", "1", "tempo=121"], "disk.img", 0),
            ("put on a stick", ["put", DEMO, "{stick}@2::NEW.ARR"], "stick.img", 2 * STRIDE),
        ]
        for what, words, name, offset in rows:
            with self.subTest(what):
                original = self.path(name)
                target = self.path("edited-" + name)
                values = {"img": target, "stick": target}
                command = [ARRTOOL] + [w.format(**values) for w in words]
                shutil.copy(original, target)
                count = self.writes(command)
                self.assertGreater(count, 2)
                for n in range(1, count + 1):
                    shutil.copy(original, target)
                    before = digest(target)
                    killed = run("strace", "-f", "-o", "/dev/null", "-e",
                                 "inject=pwrite64:signal=KILL:when=%d" % n, *command)
                    self.assertIn(killed.returncode, (-9, 128 + 9), (n, killed.stderr))
                    listed = run(ARRTOOL, "ls", target)
                    said = listed.stderr.decode()
                    self.assertTrue("was undone from" in said or "torn journal" in said,
                                    (n, said))
                    self.assertEqual(said.count("\n"), 1, said)
                    self.assertFalse(os.path.exists(target + ".journal~"))
                    self.assertEqual(digest(target), before, n)
                    self.fsck_clean(target, offset)
                    # Said once: the next command finds nothing to undo.
                    self.assertEqual(run(ARRTOOL, "ls", target).stderr, b"")
                shutil.copy(original, target)
                done = run(*command)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.fsck_clean(target, offset)
                self.assertNotEqual(digest(target), digest(original))
                # A stick's other floppies keep every byte.
                self.assertTrue(read(target)[:offset] == read(original)[:offset])

    def test_a_running_edit_keeps_its_journal(self):
        img, _ = self.image()
        counted = self.path("counted.img")
        shutil.copy(img, counted)
        count = self.writes([ARRTOOL, "put", DEMO, counted + "::NEW.ARR"])
        # An edit cut short at its last write, its old bytes in the journal.
        before = digest(img)
        command = [ARRTOOL, "put", DEMO, img + "::NEW.ARR"]
        run("strace", "-f", "-o", "/dev/null", "-e",
            "inject=pwrite64:signal=KILL:when=%d" % count, *command)
        self.assertTrue(os.path.exists(img + ".journal~"))
        # While another edit holds the image's lock, a reader leaves the journal to it.
        with open(img, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            listed = run(ARRTOOL, "ls", img)
            self.assertEqual(listed.stderr, b"")
            self.assertTrue(os.path.exists(img + ".journal~"))
        listed = run(ARRTOOL, "ls", img)
        self.assertIn(b"was undone from", listed.stderr)
        self.assertEqual(digest(img), before)

    def test_a_journal_of_another_image_is_left_alone(self):
        img, _ = self.image()
        other = self.path("other.img")
        shutil.copy(img, other)
        # A real journal of other.img, left by an edit killed at its last write.
        command = [ARRTOOL, "put", DEMO, other + "::NEW.ARR"]
        count = self.writes(command)
        shutil.copy(img, other)
        run("strace", "-f", "-o", "/dev/null", "-e",
            "inject=pwrite64:signal=KILL:when=%d" % count, *command)
        self.assertTrue(os.path.exists(other + ".journal~"))
        for what, journal in (("another image's", read(other + ".journal~")),
                              ("not a journal", b"these are not the bytes of a journal")):
            with self.subTest(what):
                with open(img + ".journal~", "wb") as f:
                    f.write(journal)
                before = digest(img)
                listed = run(ARRTOOL, "ls", img)
                self.assertEqual(listed.stderr.decode(),
                                 "arrtool: " + img + ": " + img + ".journal~ is not a journal of "
                                 "this image and was left as it is\n")
                put = run(ARRTOOL, "put", DEMO, img + "::NEW.ARR")
                self.assertEqual(put.returncode, 1)
                self.assertIn("of an earlier edit is still there: nothing was written",
                              put.stderr.decode())
                self.assertEqual(digest(img), before)
                self.assertTrue(read(img + ".journal~") == journal)


if __name__ == "__main__":
    unittest.main(verbosity=1)
