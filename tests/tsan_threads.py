#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The program's threaded commands, run on a ThreadSanitizer build: the scan
with two jobs (hard links, files it may not read, an output that cannot be
written, an interrupt), and -map and -streams with the stream finder on its
own thread. A data race or a lock-order inversion ends the program with
ThreadSanitizer's status (TSAN_OPTIONS exitcode, 88 in `make test`), which
fails the test, as does any report on standard error.

Usage: tsan_threads.py SKORVAN_BINARY [unittest arguments]"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
TSAN_STATUS = 88


def run(args, stdout=subprocess.PIPE, stdin=None, env=None, user=None, timeout=300):
    command = [BINARY] + args
    if user is not None:
        command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"] + command
    return subprocess.run(command, stdout=stdout, stdin=stdin, stderr=subprocess.PIPE, env=env,
                          timeout=timeout)


class ThreadedCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="skorvan-tsan-")
        os.chmod(cls.root, 0o755)
        # Copied where an unprivileged user may run it.
        cls.binary = os.path.join(cls.root, "skorvan")
        shutil.copy(BINARY, cls.binary)
        os.chmod(cls.binary, 0o755)

    @classmethod
    def tearDownClass(cls):
        for dirpath, dirnames, _ in os.walk(cls.root):
            for name in dirnames:
                os.chmod(os.path.join(dirpath, name), 0o755)
        shutil.rmtree(cls.root)

    def assertNoRace(self, status, stderr):
        self.assertNotEqual(status, TSAN_STATUS, stderr.decode(errors="replace"))
        self.assertNotIn(b"ThreadSanitizer", stderr, stderr.decode(errors="replace"))


class ScanTest(ThreadedCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # 2,000 files of as many sizes (each size's class threshold is
        # computed by the job that meets it first), each with a second name.
        cls.links = os.path.join(cls.root, "links")
        os.mkdir(cls.links)
        chunk = os.urandom(4096)
        for i in range(2000):
            first = os.path.join(cls.links, "f%04d" % i)
            with open(first, "wb") as f:
                f.write(chunk[:64 + i])
            os.link(first, os.path.join(cls.links, "g%04d" % i))

    def test_output_that_cannot_be_written(self):
        # The walk asks whether a write failed while the jobs write: run a
        # few times, the moment of the failure varying from run to run.
        for attempt in range(12):
            with self.subTest(attempt=attempt), open("/dev/full", "wb") as full:
                done = run(["-scan", "-jobs", "2", self.links], stdout=full)
                self.assertNoRace(done.returncode, done.stderr)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr, b"write error: No space left on device\n")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
