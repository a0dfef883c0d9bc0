#!/usr/bin/python3
"""scripts/scan-cluster on Dask clusters of 2 workers: its records against a
local skorvan -scan of the same paths (as sets), with a worker killed
mid-run and with runs that fail and are retried.

Usage: scan_cluster_test.py SKORVAN_BINARY [unittest arguments]"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scan_support as support  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(HERE), "scripts", "scan-cluster")
BINARY = None


def lines_of(data):
    lines = data.split(b"\n")
    assert lines[-1] == b"", "output does not end with a line end"
    return lines[:-1]


class ScanCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = support.make_scratch("cluster")
        cls.tree = os.path.join(cls.root, "tree")
        os.mkdir(cls.tree)
        support.make_tree(cls.tree)
        # More files than workers and batches, so that work is spread.
        many = os.path.join(cls.tree, "many")
        os.mkdir(many)
        for i in range(80):
            with open(os.path.join(many, "f%03d" % i), "wb") as f:
                f.write(os.urandom(i * 97))
        cls.paths = [cls.tree, os.path.join(cls.root, "missing")]
        done = subprocess.run([BINARY, "-scan"] + cls.paths, stdout=subprocess.PIPE, timeout=120)
        assert done.returncode == 1  # the missing path
        cls.local = sorted(lines_of(done.stdout))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def wrapper(self, name, body):
        """A stand-in for the program on the workers: a shell script that
        runs `body`, then the real program."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n%s\nexec %s \"$@\"\n" % (body, BINARY))
        os.chmod(path, 0o755)
        return path

    def run_cluster(self, extra, skorvan=None):
        """The command line of a cluster scan of the test's paths, and the
        file it writes."""
        out = os.path.join(self.root, "records.jsonl")
        command = [SCRIPT, "--skorvan", skorvan or BINARY, "--output", out] + extra + self.paths
        return command, out

    def check_records(self, out):
        with open(out, "rb") as f:
            got = lines_of(f.read())
        self.assertEqual(len(got), len(set(got)), "a record was written twice")
        self.assertEqual(sorted(got), self.local)
        for line in got:
            json.loads(line)

    def test_local_cluster_gives_the_records_of_a_local_scan(self):
        command, out = self.run_cluster(["--workers", "2", "--batch-size", "7"])
        done = subprocess.run(command, stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(done.returncode, 1, done.stderr)  # the missing path's record
        self.check_records(out)
        # Standard output when no --output is given.
        done = subprocess.run([SCRIPT, "--skorvan", BINARY, "--workers", "2", self.tree],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(lines_of(done.stdout)),
                         [line for line in self.local if b'/missing"' not in line])

    def test_failed_runs_are_retried(self):
        # Each batch's first run is killed by a signal; the second succeeds.
        marks = os.path.join(self.root, "marks")
        os.mkdir(marks)
        flaky = self.wrapper(
            "flaky", 'mark="%s/$(printf %%s "$*" | md5sum | cut -c1-32)"\n'
                     'if [ ! -e "$mark" ]; then : > "$mark"; kill -KILL $$; fi' % marks)
        command, out = self.run_cluster(["--workers", "2", "--batch-size", "16"], skorvan=flaky)
        done = subprocess.run(command, stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"running it again", done.stderr)
        self.check_records(out)
        # With no retries left the batch is lost, and the status says so.
        shutil.rmtree(marks)
        os.mkdir(marks)
        command, out = self.run_cluster(["--workers", "2", "--batch-size", "1000",
                                         "--retries", "0"], skorvan=flaky)
        done = subprocess.run(command, stderr=subprocess.PIPE, timeout=240)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"lost:", done.stderr)

    def test_running_cluster_with_a_worker_killed_mid_run(self):
        log = os.path.join(self.root, "runs.log")
        slow = self.wrapper("slow", 'echo run >> "%s"; sleep 0.2' % log)
        scheduler_file = os.path.join(self.root, "scheduler.json")
        processes = []
        try:
            processes.append(subprocess.Popen(
                ["dask", "scheduler", "--scheduler-file", scheduler_file, "--host", "127.0.0.1",
                 "--port", "0", "--no-dashboard"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            deadline = time.time() + 60
            while not os.path.exists(scheduler_file) and time.time() < deadline:
                time.sleep(0.1)
            time.sleep(0.2)
            with open(scheduler_file) as f:
                address = json.load(f)["address"]
            for _ in range(2):
                processes.append(subprocess.Popen(
                    ["dask", "worker", address, "--nthreads", "1", "--no-nanny",
                     "--no-dashboard", "--local-directory", self.root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            command, out = self.run_cluster(["--scheduler", address, "--batch-size", "3"],
                                            skorvan=slow)
            scan = subprocess.Popen(command, stderr=subprocess.PIPE)
            # Kill one worker once both are busy and a few batches are done.
            deadline = time.time() + 120
            while time.time() < deadline:
                if os.path.exists(log) and os.path.getsize(log) >= 6 * len("run\n"):
                    break
                time.sleep(0.02)
            processes[1].kill()
            _, err = scan.communicate(timeout=240)
            self.assertEqual(scan.returncode, 1, err)
            with open(log) as f:
                runs = len(f.readlines())
            batches = -(-(len(self.local) - 1) // 3) + 1
            self.assertGreater(runs, 6)
            self.assertLess(runs, batches + 10)
            self.check_records(out)
        finally:
            for process in reversed(processes):
                process.kill()
                process.wait()


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
