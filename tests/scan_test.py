#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""End-to-end tests of skorvan -scan on a tree made at test time.

Usage: scan_test.py SKORVAN_BINARY SCHEMA [unittest arguments]"""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scan_support as support  # noqa: E402

# LeakSanitizer cannot work under ptrace (strace) nor stop a process's
# threads where no thread may be started: runs of the sanitized build there
# leave leak checking to every other test.
NO_LEAK_CHECK = dict(os.environ,
                     ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")

BINARY = None
SCHEMA = None

CLASSES = {None, "constant", "low", "medium", "compressed", "random"}


class ScratchCase(unittest.TestCase):
    """A scratch folder for the class, with the program copied into it."""
    label = "scan"

    @classmethod
    def setUpClass(cls):
        cls.root = support.make_scratch(cls.label)
        # The program is copied where an unprivileged user may run it.
        cls.binary = os.path.join(cls.root, "skorvan")
        shutil.copy(BINARY, cls.binary)
        os.chmod(cls.binary, 0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)


class ScanTree(ScratchCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.tree = os.path.join(cls.root, "tree")
        os.mkdir(cls.tree)
        cls.files = support.make_tree(cls.tree)

    def expected_paths(self, prefix):
        return {os.path.join(os.fsencode(prefix), name) for name in self.files}

    def test_every_regular_file_once_with_its_figures(self):
        records, status, err = support.run_scan(self.binary, ["-jobs", "3", self.tree])
        self.assertEqual(status, 0, err)
        self.assertEqual(err, b"")
        paths = [support.record_path(r) for r in records]
        # Links (to files, folders, nowhere) and the FIFO give no record.
        self.assertEqual(sorted(paths), sorted(self.expected_paths(self.tree)))
        for record in records:
            path = support.record_path(record)
            with self.subTest(path=path):
                self.assertNotIn("error", record)
                want = support.expected_figures(path)
                for key, value in want.items():
                    self.assertTrue(support.close_enough(record[key], value),
                                    "%s: %r, expected %r" % (key, record[key], value))
                self.assertIn(record["class"], CLASSES)
                # The single-file command's JSON gives the same figures.
                single = json.loads(subprocess.run(
                    [self.binary, "-json", "-f", path], stdout=subprocess.PIPE,
                    check=True).stdout)
                shared = set(record) & set(single)
                self.assertLessEqual(
                    {"path", "size", "md5", "entropy", "chi_square", "chi_square_p", "byte_mean",
                     "serial_correlation", "monte_carlo_pi", "class"}, shared)
                for key in shared:
                    self.assertEqual(record[key], single[key], key)
                # The entropy map's summary, at its default block size.
                single_map = json.loads(subprocess.run(
                    [self.binary, "-json", "-f", path, "-map"], stdout=subprocess.PIPE,
                    check=True).stdout)
                self.assertEqual(record["summary"], single_map["summary"])
                self.assertEqual(sum(record["summary"].values()), record["size"])
                # Format and sections as -sections gives them.
                single_sections = json.loads(subprocess.run(
                    [self.binary, "-json", "-sections", path], stdout=subprocess.PIPE,
                    check=True).stdout)
                self.assertEqual(record["format"], single_sections["format"])
                self.assertEqual(record["sections"], single_sections["sections"])

    def test_every_line_fits_the_schema(self):
        import jsonschema
        with open(SCHEMA) as f:
            schema = json.load(f)
        only_records = {k: v for k, v in schema.items() if k != "oneOf"}
        only_records["$ref"] = "#/$defs/scan_record"
        scan_record = jsonschema.Draft202012Validator(only_records)
        whole = jsonschema.Draft202012Validator(schema)
        records, _, _ = support.run_scan(
            self.binary, [self.tree, os.path.join(self.tree, "dangling"), "/no/such/path"])
        usage, _, _ = support.run_scan(self.binary, ["-jobs", "0"])
        self.assertEqual(len(records), len(self.files) + 2)
        for line in records + usage:
            self.assertEqual([e.message for e in whole.iter_errors(line)], [], line)
        for line in records:
            self.assertEqual([e.message for e in scan_record.iter_errors(line)], [], line)

    def test_classes_of_known_kinds(self):
        records, status, _ = support.run_scan(self.binary, [self.tree])
        self.assertEqual(status, 0)
        by_name = {os.path.relpath(support.record_path(r), os.fsencode(self.tree)): r["class"]
                   for r in records}
        self.assertEqual(by_name[b"empty"], None)
        self.assertEqual(by_name[b"zeros/z.bin"], "constant")
        self.assertEqual(by_name[b"random/r1m.bin"], "random")
        self.assertEqual(by_name[b"text.txt"], "medium")

    def test_sections_of_executables(self):
        records, _, _ = support.run_scan(self.binary, [self.tree])
        by_name = {os.path.relpath(support.record_path(r), os.fsencode(self.tree)): r
                   for r in records}
        self.assertEqual(by_name[b"elf/true"]["format"], "elf")
        self.assertGreater(len(by_name[b"elf/true"]["sections"]), 10)
        self.assertEqual(by_name[b"pe/tiny.exe"]["format"], "pe")
        self.assertEqual([s["name"] for s in by_name[b"pe/tiny.exe"]["sections"]], [".text"])
        # Sections over the same bytes many times are counted all the same.
        overlapping = by_name[b"elf/overlapping.o"]
        self.assertEqual(len(overlapping["sections"]), 9)
        size = overlapping["size"]
        for section in overlapping["sections"][1:]:
            self.assertEqual((section["offset"], section["size"]), (0, size))
        self.assertEqual(by_name[b"text.txt"]["format"], None)
        self.assertEqual(by_name[b"text.txt"]["sections"], [])
        # Every figure of a section against Python's own count of its bytes.
        for name in [b"elf/true", b"pe/tiny.exe", b"elf/overlapping.o"]:
            with open(os.path.join(os.fsencode(self.tree), name), "rb") as f:
                data = f.read()
            for section in by_name[name]["sections"]:
                part = data[section["offset"]:section["offset"] + section["size"]]
                if not part:
                    continue
                want = support.expected_figures_of(part)
                self.assertTrue(support.close_enough(section["entropy"], want["entropy"]))
                self.assertTrue(support.close_enough(section["chi_square_p"],
                                                     want["chi_square_p"]))

    def test_names_that_are_not_utf8_are_carried_in_hex(self):
        records, _, _ = support.run_scan(self.binary, [self.tree])
        by_path = {support.record_path(r): r for r in records}
        bad = os.path.join(os.fsencode(self.tree), b"names/bad\xff\xfebytes")
        self.assertEqual(by_path[bad]["path"], self.tree + "/names/bad\ufffd\ufffdbytes")
        newline = os.path.join(os.fsencode(self.tree), b"names/new\nline")
        self.assertNotIn("path_hex", by_path[newline])
        accent = os.path.join(os.fsencode(self.tree), "names/café".encode())
        self.assertNotIn("path_hex", by_path[accent])

    def test_any_number_of_jobs_gives_the_same_lines(self):
        runs = []
        for jobs in ["1", "2", "7"]:
            done = subprocess.run([self.binary, "-scan", "-jobs", jobs, self.tree],
                                  stdout=subprocess.PIPE, timeout=120)
            self.assertEqual(done.returncode, 0)
            runs.append(sorted(done.stdout.split(b"\n")))
        self.assertEqual(runs[0], runs[1])
        self.assertEqual(runs[0], runs[2])

    def test_paths_as_given(self):
        # A file, a folder with a trailing slash, a path through "..".
        os.chdir(self.root)
        records, status, _ = support.run_scan(
            self.binary, ["tree/text.txt", "tree/names/", "tree/nested/../zeros"])
        self.assertEqual(status, 0)
        self.assertEqual(
            sorted(support.record_path(r) for r in records),
            sorted([b"tree/text.txt", b"tree/names/with space", b"tree/names/new\nline",
                    b"tree/names/bad\xff\xfebytes", "tree/names/café".encode(),
                    b"tree/nested/../zeros/z.bin"]))

    def test_errors_are_records_and_the_scan_goes_on(self):
        missing = os.path.join(self.tree, "no such file")
        link = os.path.join(self.tree, "link-to-file")
        fifo = os.path.join(self.tree, "nested/fifo")
        records, status, _ = support.run_scan(self.binary, [missing, link, fifo, self.tree])
        self.assertEqual(status, 1)
        errors = {r["path"]: r["error"] for r in records if "error" in r}
        self.assertEqual(errors[missing]["code"], "not_found")
        self.assertEqual(errors[missing]["message"], "No such file or directory")
        # Given by name, a link or a FIFO is reported, neither followed nor read.
        self.assertEqual(errors[link]["code"], "not_regular_file")
        self.assertEqual(errors[fifo]["code"], "not_regular_file")
        self.assertEqual(len(errors), 3)
        self.assertEqual(len(records), len(self.files) + 3)
        for record in records:
            self.assertEqual(set(record) - {"path", "path_hex"} == {"error"}, "error" in record)

    def test_unreadable_file_and_folder_as_an_unprivileged_user(self):
        locked = os.path.join(self.root, "locked")
        os.mkdir(locked)
        with open(os.path.join(locked, "secret"), "wb") as f:
            f.write(b"secret")
        with open(os.path.join(locked, "open"), "wb") as f:
            f.write(b"open")
        os.mkdir(os.path.join(locked, "closed"))
        with open(os.path.join(locked, "closed", "hidden"), "wb") as f:
            f.write(b"hidden")
        os.chmod(os.path.join(locked, "secret"), 0)
        os.chmod(os.path.join(locked, "closed"), 0)
        for dirpath, dirnames, filenames in os.walk(self.tree):
            os.chmod(dirpath, 0o755)
        try:
            records, status, err = support.run_scan(self.binary, [locked], user="nobody")
        finally:
            os.chmod(os.path.join(locked, "closed"), 0o755)
        self.assertEqual(status, 1, err)
        by_path = {r["path"]: r for r in records}
        self.assertEqual(set(by_path), {locked + "/secret", locked + "/open", locked + "/closed"})
        self.assertEqual(by_path[locked + "/secret"]["error"],
                         {"code": "permission_denied", "message": "Permission denied"})
        self.assertEqual(by_path[locked + "/closed"]["error"]["code"], "permission_denied")
        self.assertEqual(by_path[locked + "/open"]["size"], 4)

    def test_a_fifo_in_a_folder_never_blocks(self):
        # No writer ever opens the FIFO: a scan that opened it would hang
        # until the timeout.
        records, status, _ = support.run_scan(self.binary, [os.path.join(self.tree, "nested")],
                                              timeout=30)
        self.assertEqual(status, 0)
        self.assertEqual(len(records), 1)

    def test_bad_command_lines(self):
        usage = {"error": {"code": "usage",
                           "message": "usage: skorvan -scan [-jobs N] [-list] PATH..."}}
        for args in [[], ["-jobs"], ["-jobs", "2"], ["-jobs", "0", "x"], ["-jobs", "-1", "x"],
                     ["-jobs", "1025", "x"], ["-jobs", "2x", "x"], ["-jobs", "", "x"],
                     ["-list"], ["-list", "-jobs", "2"], ["-list", "-jobs", "0", "x"],
                     ["-jobs", "2", "-list"]]:
            with self.subTest(args=args):
                done = subprocess.run([self.binary, "-scan"] + args, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(json.loads(done.stdout), usage)
                self.assertEqual(done.stdout.count(b"\n"), 1)

    def test_list_names_what_the_scan_reads_and_reads_nothing(self):
        missing = os.path.join(self.tree, "no such file")
        link = os.path.join(self.tree, "link-to-file")
        secret = os.path.join(self.tree, "secret")
        with open(secret, "wb") as f:
            f.write(b"secret")
        os.chmod(secret, 0)
        try:
            args = [missing, self.tree, link]
            # As a user who may not open "secret": listed all the same, so
            # the list opened no file.
            listed, status, err = support.run_scan(self.binary, ["-list"] + args, user="nobody")
            self.assertEqual((status, err), (1, b""))
            scanned, _, _ = support.run_scan(self.binary, ["-jobs", "1"] + args)
            # -jobs is accepted and ignored, before or after -list.
            for options in [["-jobs", "3", "-list"], ["-list", "-jobs", "1"]]:
                self.assertEqual(support.run_scan(self.binary, options + args)[0], listed)
        finally:
            os.remove(secret)
        self.assertTrue(all(set(line) <= {"path", "path_hex", "error"} for line in listed))
        # Walk errors are the scan's own lines; files are named in walk order,
        # the order in which one job reads them.
        self.assertEqual([r for r in listed if "error" in r and r["path"] != secret],
                         [r for r in scanned if "error" in r])
        self.assertEqual(listed[0]["path"], missing)
        self.assertEqual(listed[-1]["path"], link)
        self.assertEqual([support.record_path(r) for r in listed if "error" not in r],
                         [support.record_path(r) for r in scanned
                          if "error" not in r or r["path"] == secret])
        self.assertIn({"path": secret}, listed)
        names = {support.record_path(r): r for r in listed}
        bad = os.path.join(os.fsencode(self.tree), b"names/bad\xff\xfebytes")
        self.assertEqual(names[bad]["path_hex"], bad.hex())

    def test_output_that_cannot_be_written_stops_the_scan(self):
        with open("/dev/full", "wb") as full:
            done = subprocess.run([self.binary, "-scan", "-jobs", "2", self.tree], stdout=full,
                                  stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, b"write error: No space left on device\n")

    def test_a_closed_reader_ends_the_scan_by_sigpipe(self):
        scan = subprocess.Popen([self.binary, "-scan", "-jobs", "2", self.tree, self.tree,
                                 self.tree], stdout=subprocess.PIPE)
        scan.stdout.readline()
        scan.stdout.close()
        self.assertEqual(scan.wait(timeout=60), -signal.SIGPIPE)

    def test_progress_line_on_a_terminal_is_erased(self):
        # A scan long enough to draw the line: a sparse file of 512 MiB.
        big = os.path.join(self.root, "big")
        os.mkdir(big)
        with open(os.path.join(big, "sparse"), "wb") as f:
            f.truncate(512 << 20)
        import pty
        controller, terminal = pty.openpty()
        try:
            done = subprocess.run([self.binary, "-scan", big], stdout=subprocess.PIPE,
                                  stderr=terminal, timeout=300)
            os.close(terminal)
            terminal = None
            shown = b""
            while True:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if terminal is not None:
                os.close(terminal)
            os.close(controller)
            shutil.rmtree(big)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(json.loads(done.stdout)["size"], 512 << 20)
        self.assertRegex(shown, rb"^\rScanning: \d+ files, \d+\.\d\d GB, \d+ MB/s, 0 errors")
        # Erased at the end: spaces over the line, the cursor back at its start.
        self.assertRegex(shown, rb"\r {20,}\r$")


def strip_names(record):
    """A record without its names: what a hard link's record shares with
    the first name's."""
    return {k: v for k, v in record.items()
            if k not in ("path", "path_hex", "same_as", "same_as_hex")}


class ScanRules(ScratchCase):
    """What is read, and how often: pseudo file systems, paths given twice,
    hard links, interrupts, paths deeper than PATH_MAX, jobs that cannot
    start."""
    label = "scan-rules"

    def scratch(self, name):
        path = os.path.join(self.root, name)
        os.mkdir(path)
        self.addCleanup(shutil.rmtree, path)
        return path

    def test_pseudo_file_systems_are_never_read(self):
        # /proc/self/pagemap alone would take hours; /sys files can act.
        args = ["/proc/self/", "/proc/self/status", "/sys", "/sys/class/", "/proc/self"]
        trace = os.path.join(self.root, "trace")
        done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace,
                               self.binary, "-scan", "-jobs", "2"] + args,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30,
                              env=NO_LEAK_CHECK)
        self.assertEqual(done.returncode, 1, done.stderr)
        records = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual([r["path"] for r in records], args)
        kinds = {"/proc/self/": "proc", "/proc/self/status": "proc", "/sys": "sysfs",
                 "/sys/class/": "sysfs"}
        for record in records[:4]:
            self.assertEqual(record["error"], {
                "code": "pseudo_filesystem",
                "message": "on a %s file system; not read" % kinds[record["path"]]})
        # Named without a "/", /proc/self is a link: not followed.
        self.assertEqual(records[4]["error"]["code"], "not_regular_file")
        # Only looked at (O_PATH), never opened to read or list.
        with open(trace) as f:
            for line in f:
                if "O_PATH" in line or "ENOENT" in line:
                    continue
                self.assertNotRegex(line, r'openat\((\d+|AT_FDCWD), "/?(sys|proc)/', line)
                self.assertNotRegex(line, r"openat\(\d+,", line)
        # The list gives the same lines.
        listed, status, _ = support.run_scan(self.binary, ["-list"] + args, timeout=30)
        self.assertEqual((listed, status), (records, 1))

    def test_pseudo_file_systems_inside_a_folder_are_skipped(self):
        # proc and sysfs mounted inside a folder, in a mount namespace of
        # the test's own: skipped as special files are, with no record.
        tree = self.scratch("mounts")
        for name in ["proc", "sys", "files"]:
            os.mkdir(os.path.join(tree, name))
        with open(os.path.join(tree, "files", "data"), "wb") as f:
            f.write(b"data" * 100)
        script = ('mount -t proc proc "$1/proc" && mount -t sysfs sysfs "$1/sys" && '
                  'shift && exec "$@"')
        probe = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", tree, "true"],
                               stderr=subprocess.PIPE)
        if probe.returncode != 0:
            self.skipTest("no mount namespace here: " + probe.stderr.decode())
        for options in [["-jobs", "2"], ["-list"]]:
            done = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", tree, self.binary,
                                   "-scan"] + options + [tree], stdout=subprocess.PIPE,
                                  timeout=30)
            self.assertEqual(done.returncode, 0)
            records = [json.loads(line) for line in done.stdout.splitlines()]
            self.assertEqual([r["path"] for r in records], [os.path.join(tree, "files", "data")])

    def test_each_path_once_and_hard_links_named(self):
        top = self.scratch("links")
        sub = os.path.join(top, "sub")
        os.mkdir(sub)
        first = os.path.join(os.fsencode(top), b"bad\xffname")
        with open(first, "wb") as f:
            f.write(bytes(range(256)) * 300)
        os.link(first, os.path.join(sub, "b"))
        os.link(first, os.path.join(sub, "c"))
        os.link(first, os.path.join(self.root, "outside-the-scan"))
        self.addCleanup(os.remove, os.path.join(self.root, "outside-the-scan"))
        with open(os.path.join(sub, "d"), "wb") as f:
            f.write(b"d" * 1000)
        with open(os.path.join(top, "x"), "wb") as f:
            f.write(b"x" * 10)
        # The same PATH twice, a folder and a folder inside it, a file inside
        # a folder given, and that file by another spelling.
        args = [top, top, sub, os.path.join(top, "x"), os.path.join(sub, "c"),
                os.path.join(top, ".", "x"), top + "/"]
        listed, status, _ = support.run_scan(self.binary, ["-list"] + args)
        self.assertEqual(status, 0)
        same_as = {"same_as": "%s/bad\ufffdname" % top, "same_as_hex": first.hex()}
        # In walk order: the top folder (without sub and x, which are PATHs),
        # then sub (without c), then x, then c.
        self.assertEqual(listed[0], {"path": "%s/bad\ufffdname" % top, "path_hex": first.hex()})
        self.assertEqual(sorted(json.dumps(r) for r in listed[1:3]), sorted(
            json.dumps(r) for r in [{"path": os.path.join(sub, "d")},
                                    dict({"path": os.path.join(sub, "b")}, **same_as)]))
        self.assertEqual(listed[3:], [{"path": os.path.join(top, "x")},
                                      dict({"path": os.path.join(sub, "c")}, **same_as)])
        for jobs in ["1", "3"]:
            records, status, _ = support.run_scan(self.binary, ["-jobs", jobs] + args)
            self.assertEqual(status, 0)
            names = [{k: v for k, v in r.items() if k in ("path", "path_hex", "same_as",
                                                           "same_as_hex")} for r in records]
            self.assertEqual(sorted(json.dumps(n) for n in names),
                             sorted(json.dumps(n) for n in listed))
            by_path = {support.record_path(r): r for r in records}
            want = support.expected_figures(first)
            for name in [first, os.path.join(sub, "b").encode(), os.path.join(sub, "c").encode()]:
                self.assertEqual(strip_names(by_path[name]), strip_names(by_path[first]))
                for key, value in want.items():
                    self.assertTrue(support.close_enough(by_path[name][key], value), key)

    def test_hard_links_read_once(self):
        # Each name of a file of three links gets a record; the file is
        # opened for reading once.
        top = self.scratch("once")
        first = os.path.join(top, "one")
        with open(first, "wb") as f:
            f.write(b"abc" * 1000)
        for name in ["two", "three"]:
            os.link(first, os.path.join(top, name))
        trace = os.path.join(self.root, "trace-links")
        done = subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace,
                               self.binary, "-scan", "-jobs", "2", top],
                              stdout=subprocess.PIPE, timeout=30, env=NO_LEAK_CHECK)
        self.assertEqual(done.returncode, 0)
        records = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(sorted(r["path"] for r in records),
                         sorted(os.path.join(top, n) for n in ["one", "two", "three"]))
        self.assertEqual(sum("same_as" in r for r in records), 2)
        with open(trace) as f:
            reads = [line for line in f if top in line and "O_PATH" not in line
                     and "O_DIRECTORY" not in line]
        self.assertEqual(len(reads), 1, reads)

    def test_an_interrupt_never_cuts_a_line(self):
        # Records of about 3.7 MB (ELF files of 20,000 sections), some of
        # them hard links written from a record held; SIGINT and SIGTERM at
        # varied moments.
        top = self.scratch("interrupt")
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench",
                             "make-sections-elf.pl")
        elf = os.path.join(top, "e0")
        subprocess.run(["perl", maker, "20000", elf], check=True)
        for i in range(1, 6):
            shutil.copy(elf, os.path.join(top, "e%d" % i))
            os.link(os.path.join(top, "e%d" % i), os.path.join(top, "h%d" % i))
        import time
        for i, delay in enumerate([0.05, 0.4, 0.9, 1.6, 2.5, 3.5]):
            sig = [signal.SIGINT, signal.SIGTERM][i % 2]
            with self.subTest(delay=delay, signal=sig):
                scan = subprocess.Popen([self.binary, "-scan", "-jobs", "2", top, top],
                                        stdout=subprocess.PIPE)
                time.sleep(delay)
                scan.send_signal(sig)
                sent = time.monotonic()
                out, _ = scan.communicate(timeout=60)
                self.assertLess(time.monotonic() - sent, 20)
                if scan.returncode == 0:
                    continue  # done before the signal came
                if scan.returncode == -sig and out == b"":
                    continue  # still starting: the signal's own action
                self.assertEqual(scan.returncode, 128 + sig)
                self.assertTrue(out == b"" or out.endswith(b"\n"))
                for line in out.splitlines():
                    record = json.loads(line)
                    self.assertEqual(len(record["sections"]), 20001)
        # Also an interrupted list ends with its status.
        listing = subprocess.Popen([self.binary, "-scan", "-list", "/usr"],
                                   stdout=subprocess.PIPE)
        listing.stdout.readline()
        listing.send_signal(signal.SIGTERM)
        listing.stdout.read()
        listing.stdout.close()
        self.assertIn(listing.wait(timeout=30), (143, 0))

    def test_paths_deeper_than_path_max(self):
        top = self.scratch("deep")
        folder = os.open(top, os.O_RDONLY)
        for _ in range(25):  # 25 x 201 bytes: deeper than PATH_MAX
            os.mkdir("d" * 200, dir_fd=folder)
            inner = os.open("d" * 200, os.O_RDONLY, dir_fd=folder)
            os.close(folder)
            folder = inner
        leaf = os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder)
        os.write(leaf, b"deep bytes " * 100)
        os.close(leaf)
        os.close(folder)
        path = top + ("/" + "d" * 200) * 25 + "/leaf"
        self.assertGreater(len(path), 4096)
        records, status, _ = support.run_scan(self.binary, [top])
        self.assertEqual(status, 0)
        self.assertEqual([r["path"] for r in records], [path])
        want = support.expected_figures_of(b"deep bytes " * 100)
        for key, value in want.items():
            self.assertTrue(support.close_enough(records[0][key], value), key)
        # Given by name, absolute or relative, as a cluster's share gives it.
        os.chdir(self.root)
        relative = os.path.relpath(path, self.root)
        for given in [path, relative]:
            again, status, _ = support.run_scan(self.binary, [given])
            self.assertEqual(status, 0)
            self.assertEqual(strip_names(again[0]), strip_names(records[0]))
        listed, _, _ = support.run_scan(self.binary, ["-list", relative, top])
        self.assertEqual(listed, [{"path": relative}])

    def test_jobs_that_cannot_start_end_the_scan_clearly(self):
        if os.geteuid() != 0:
            self.skipTest("setting another user's process limit needs root")
        # A user of its own, allowed one to three threads: the scan's
        # threads cannot all start.
        for limit in ["1", "2", "3"]:
            with self.subTest(limit=limit):
                done = subprocess.run(
                    ["prlimit", "--nproc=" + limit, "setpriv", "--reuid=54321", "--regid=54321",
                     "--clear-groups", self.binary, "-scan", "-jobs", "4", self.binary],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30, env=NO_LEAK_CHECK)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr, b"error: the scan's jobs could not start: "
                                              b"Resource temporarily unavailable\n")


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    SCHEMA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
