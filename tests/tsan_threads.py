#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The program's threaded commands, run on a ThreadSanitizer build: the scan
with two jobs (hard links, files it may not read, an output that cannot be
written, an interrupt), -map, -streams and -report with the stream finder
on its own thread, and -sections with its read-ahead thread beside the
battery's second reads. A data race or a lock-order inversion ends the program with
ThreadSanitizer's status (TSAN_OPTIONS exitcode, 88 in `make test`), which
fails the test, as does any report on standard error.

Usage: tsan_threads.py SKORVAN_BINARY [unittest arguments]"""

import json
import os
import pty
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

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

    def test_files_it_may_not_read_and_folders_it_may_not_list(self):
        # As an unprivileged user: the walk's error records and the jobs'
        # records are written from three threads.
        if os.geteuid() != 0:
            self.skipTest("running as another user needs root")
        top = os.path.join(self.root, "locked")
        os.mkdir(top)
        for i in range(40):
            path = os.path.join(top, "f%02d" % i)
            with open(path, "wb") as f:
                f.write(os.urandom(100 + 37 * i))
            os.link(path, os.path.join(top, "g%02d" % i))
            if i % 3 == 0:
                os.chmod(path, 0)
            if i % 5 == 0:
                os.mkdir(os.path.join(top, "closed%02d" % i), 0)
        done = run(["-scan", "-jobs", "2", top, os.path.join(self.root, "missing")],
                   user="nobody")
        self.assertNoRace(done.returncode, done.stderr)
        self.assertEqual(done.returncode, 1, done.stderr)
        records = [json.loads(line) for line in done.stdout.splitlines()]
        codes = [r["error"]["code"] for r in records if "error" in r]
        # 14 unreadable files of two names each, 8 closed folders, 1 missing.
        self.assertEqual(codes.count("permission_denied"), 2 * 14 + 8)
        self.assertEqual(codes.count("not_found"), 1)
        self.assertEqual(len(records), 80 + 8 + 1)

    def test_an_interrupt_mid_walk(self):
        scan = subprocess.Popen([self.binary, "-scan", "-jobs", "2", self.links],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = scan.stdout.readline()
        scan.send_signal(signal.SIGINT)
        rest, err = scan.communicate(timeout=120)
        self.assertNoRace(scan.returncode, err)
        self.assertEqual(scan.returncode, 128 + signal.SIGINT, err)
        out = first + rest
        self.assertTrue(out.endswith(b"\n"))
        lines = out.splitlines()
        self.assertLess(len(lines), 4000)
        for line in lines:
            json.loads(line)

    def test_progress_line_on_a_terminal(self):
        # Standard error a terminal: the ticker's thread draws the line
        # while the jobs write their records; 8 MiB take a few seconds here.
        top = os.path.join(self.root, "progress")
        os.mkdir(top)
        with open(os.path.join(top, "sparse.bin"), "wb") as f:
            f.truncate(8 << 20)
        for i in range(40):
            with open(os.path.join(top, "f%02d" % i), "wb") as f:
                f.write(os.urandom(1000 + i))
        master, slave = pty.openpty()
        try:
            done = subprocess.run([self.binary, "-scan", "-jobs", "2", top],
                                  stdout=subprocess.PIPE, stderr=slave, timeout=300)
        finally:
            os.close(slave)
        drawn = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            drawn += chunk
        os.close(master)
        self.assertNoRace(done.returncode, drawn)
        self.assertEqual(done.returncode, 0, drawn)
        self.assertEqual(len(done.stdout.splitlines()), 41)
        self.assertIn(b"\rScanning: ", drawn)
        self.assertRegex(drawn, rb"\r +\r$")  # erased at the end


class StreamsTest(ThreadedCase):
    """-map and -streams with the stream finder on its own thread, whatever
    the machine's cores."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        rng = random.Random(88)
        text = b"".join(b"%d %s\n" % (i, rng.choice([b"block", b"stream", b"ring"]))
                        for i in range(120000))
        # Random filler with streams planted by the codecs' own tools: gzip,
        # zlib and lz4, one long enough to be decoded over many blocks.
        planted = []
        data = bytearray(os.urandom(70001))
        for codec, size in [("gzip", 20000), ("zlib", 900000), ("lz4", 300000),
                            ("gzip", 900000), ("zlib", 3000), ("lz4", 40000)]:
            planted.append((len(data), codec))
            data += cls.compress(codec, text[:size])
            data += os.urandom(rng.randrange(1, 90000))
        cls.planted = planted
        cls.path = os.path.join(cls.root, "streams.bin")
        with open(cls.path, "wb") as f:
            f.write(data)
        cls.env = dict(os.environ, SKORVAN_FINDER_THREAD="1")

    @staticmethod
    def compress(codec, data):
        if codec == "zlib":
            return zlib.compress(data, 6)
        tool = {"gzip": ["gzip", "-c", "-n"], "lz4": ["lz4", "-q", "-c"]}[codec]
        return subprocess.run(tool, input=data, stdout=subprocess.PIPE, check=True).stdout

    def run_command(self, args, from_pipe):
        """Runs ARGS with FILE standing for the input's path."""
        if not from_pipe:
            return run([self.path if a == "FILE" else a for a in args], env=self.env)
        with open(self.path, "rb") as f:
            feed = subprocess.Popen(["cat"], stdin=f, stdout=subprocess.PIPE)
            done = run(["/dev/stdin" if a == "FILE" else a for a in args], stdin=feed.stdout,
                       env=self.env)
            feed.stdout.close()
            feed.wait()
        return done

    def test_streams_and_map_from_a_file_and_a_pipe(self):
        for args in [["-f", "FILE", "-streams"], ["-f", "FILE", "-map"],
                     ["-json", "-f", "FILE", "-streams"], ["-json", "-f", "FILE", "-map"],
                     ["-f", "FILE", "-streams", "-headerless"], ["-f", "FILE", "-map", "-headerless"]]:
            for from_pipe in [False, True]:
                with self.subTest(args=args, pipe=from_pipe):
                    done = self.run_command(args, from_pipe)
                    self.assertNoRace(done.returncode, done.stderr)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    if args[0] == "-json" and args[-1] == "-streams":
                        streams = json.loads(done.stdout)["streams"]
                        self.assertEqual([(s["offset"], s["codec"], s["status"]) for s in streams],
                                         [(at, codec, "verified") for at, codec in self.planted])

    def test_report_from_a_file_and_a_pipe(self):
        page = os.path.join(self.root, "report.html")
        for args in [["-f", "FILE", "-report", page], ["-json", "-f", "FILE", "-report", page]]:
            for from_pipe in [False, True]:
                with self.subTest(args=args, pipe=from_pipe):
                    done = self.run_command(args, from_pipe)
                    self.assertNoRace(done.returncode, done.stderr)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(page, encoding="utf-8") as f:
                        text = f.read()
                    data = json.loads(text.split('id="report-data">', 1)[1].split("</script>", 1)[0])
                    self.assertEqual([(s[0], s[2], s[3]) for s in data["streams"]],
                                     [(at, codec, "verified") for at, codec in self.planted])


class SectionsTest(ThreadedCase):
    """-sections, its JSON and the scan's record of an ELF file whose large
    sections are read ahead on a second thread while the high-entropy ones
    are read a second time for the uniformity battery."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.elf = os.path.join(cls.root, "sections.elf")
        shutil.copy("/bin/true", cls.elf)
        for name, size in (("blob1", 5 << 20), ("blob2", 6 << 20)):
            part = os.path.join(cls.root, name)
            with open(part, "wb") as f:
                f.write(os.urandom(size))
            subprocess.run(["objcopy", "--add-section", ".%s=%s" % (name, part), cls.elf],
                           check=True)

    def test_sections_with_read_ahead(self):
        for args in (["-sections", self.elf], ["-json", "-sections", self.elf],
                     ["-json", "-scan", "-jobs", "2", self.elf]):
            with self.subTest(args=args):
                done = run(args)
                self.assertNoRace(done.returncode, done.stderr)
                self.assertEqual(done.returncode, 0, done.stderr)
        done = run(["-json", "-sections", self.elf])
        blobs = [s for s in json.loads(done.stdout)["sections"] if s["name"].startswith(".blob")]
        self.assertEqual(len(blobs), 2)
        for blob in blobs:
            self.assertIsNotNone(blob["uniformity_p"], blob)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
