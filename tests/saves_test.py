#!/usr/bin/env python3
"""Saves and locks through the real binaries, on files that make_fixture writes: a FIFO is written
as cat writes it, and edits that create files side by side in one folder conflict only over one
name. usage: saves_test.py BUILD_DIR
"""
import fcntl
import os
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build-tests"
ARRTOOL, ARR2JSON, JSON2ARR = (os.path.join(BUILD, n) for n in ("arrtool", "arr2json", "json2arr"))
FIXTURE = os.path.join(BUILD, "make_fixture")
PARALLEL = 8


def at_once(commands):
    """Starts every command before any is waited for; their results in order."""
    running = [subprocess.Popen(c, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
               for c in commands]
    results = []
    for process in running:
        out, err = process.communicate(timeout=30)
        results.append((process.returncode, out.decode(), err.decode()))
    return results


class Saves(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir], check=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def scratch_left(self):
        return sorted(n for n in os.listdir(self.dir) if n.endswith("~"))

    def test_a_fifo_is_written_as_cat_writes_it(self):
        # Within a pipe's buffer, and beyond it.
        for fixture in (["demo"], ["plain", "600"]):
            with self.subTest(fixture=fixture[0]):
                source = self.path("source.arr")
                subprocess.run([FIXTURE, *fixture, source], check=True)
                document = self.path("source.json")
                with open(document, "wb") as f:
                    f.write(subprocess.run([ARR2JSON, source], check=True,
                                           capture_output=True).stdout)
                fifo = self.path("fifo-" + fixture[0])
                os.mkfifo(fifo)
                writer = subprocess.Popen([JSON2ARR, "-o", fifo, document],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(0.5)
                # Its own reader, it would have ended already, the bytes thrown away.
                self.assertIsNone(writer.poll(), writer.stderr.read() if writer.poll() else "")
                with open(fifo, "rb") as reader:
                    got = reader.read()
                _, err = writer.communicate(timeout=10)
                self.assertEqual(writer.returncode, 0, err)
                with open(source, "rb") as f:
                    self.assertEqual(got, f.read())
                os.unlink(fifo)

    def test_new_files_of_other_names_never_conflict(self):
        makers = {
            "new": lambda name: [ARRTOOL, "new", "--no-wait", self.path(name)],
            "mkimage": lambda name: [ARRTOOL, "mkimage", self.path(name), "--no-wait"],
        }
        for what, command in makers.items():
            with self.subTest(what=what):
                names = [f"{what.upper()}{i}.{'IMG' if what == 'mkimage' else 'ARR'}"
                         for i in range(PARALLEL)]
                for status, _, err in at_once([command(n) for n in names]):
                    self.assertEqual(status, 0, err)
                for name in names:
                    self.assertTrue(os.path.isfile(self.path(name)), name)
                self.assertEqual(self.scratch_left(), [])

    def test_one_new_name_at_once_is_refused_in_its_own_words(self):
        path = self.path("SAME.ARR")
        results = at_once([[ARRTOOL, "new", "--no-wait", path]] * PARALLEL)
        self.assertEqual([r[0] for r in results].count(0), 1, results)
        for status, _, err in results:
            if status != 0:
                self.assertEqual(status, 1)
                # Once the file exists, a run that came later holds the file's own lock
                # while it finds that it exists.
                self.assertIn(err, (f"arrtool: {path}: another edit is creating SAME.ARR\n",
                                    f"arrtool: {path}: File exists\n",
                                    f"arrtool: {path}: another edit of it has not finished\n"))
        self.assertEqual(self.scratch_left(), [])
        # Held by another edit all along: refused at once, or waited for and then made.
        held = self.path("HELD.ARR")
        with open(self.path(".HELD.ARR.lock~"), "wb") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            refused = subprocess.run([ARRTOOL, "new", "--no-wait", held], capture_output=True,
                                     text=True)
            self.assertEqual((refused.returncode, refused.stderr),
                             (1, f"arrtool: {held}: another edit is creating HELD.ARR\n"))
            other = subprocess.run([ARRTOOL, "new", "--no-wait", self.path("OTHER.ARR")],
                                   capture_output=True, text=True)
            self.assertEqual(other.returncode, 0, other.stderr)
            waiting = subprocess.Popen([ARRTOOL, "new", held], stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            time.sleep(1.5)
            self.assertIsNone(waiting.poll())
            fcntl.flock(lock, fcntl.LOCK_UN)
        _, err = waiting.communicate(timeout=10)
        self.assertEqual((waiting.returncode, err),
                         (0, f"arrtool: waiting for another edit of {held} to finish\n"))
        self.assertTrue(os.path.isfile(held))
        self.assertEqual(self.scratch_left(), [])


if __name__ == "__main__":
    unittest.main()
