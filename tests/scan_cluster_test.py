#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""scripts/scan-cluster on Dask clusters: its records against a local
skorvan -scan of the same paths (as sets), on a local cluster, on running
clusters (plain TCP and mutual TLS, every server on 127.0.0.1 only) with a
worker killed mid-run and with runs that fail and are retried; and its
failures: each one line on standard error with its documented status.

Usage: scan_cluster_test.py SKORVAN_BINARY [unittest arguments]"""

import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import scan_support as support  # noqa: E402

SCRIPTS = os.path.join(os.path.dirname(HERE), "scripts")
SCRIPT = os.path.join(SCRIPTS, "scan-cluster")
MAKE_CERTS = os.path.join(SCRIPTS, "make-cluster-certs")
BINARY = None


def lines_of(data):
    lines = data.split(b"\n")
    assert lines[-1] == b"", "output does not end with a line end"
    return lines[:-1]


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.05)


def listening_addresses(pgid):
    """The local addresses ("127.0.0.1:8786", "[::]:8787") of the TCP
    sockets that the processes of group `pgid` listen on, read from /proc."""
    inodes = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.getpgid(int(pid)) != pgid:
                continue
            for fd in os.listdir("/proc/%s/fd" % pid):
                target = os.readlink("/proc/%s/fd/%s" % (pid, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    found = []
    for table, six in (("/proc/net/tcp", False), ("/proc/net/tcp6", True)):
        with open(table) as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if fields[3] != "0A" or fields[9] not in inodes:  # 0A: LISTEN
                    continue
                host, port = fields[1].split(":")
                raw = bytes.fromhex(host)
                if six:
                    raw = b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4))
                    found.append("[%s]:%d" % (socket.inet_ntop(socket.AF_INET6, raw),
                                              int(port, 16)))
                else:
                    found.append("%s:%d" % (socket.inet_ntop(socket.AF_INET, raw[::-1]),
                                            int(port, 16)))
    return found


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False


class Servers:
    """Dask schedulers and workers, each in a process group of its own, all
    stopped by stop() (SIGKILL to the group, bounded waits)."""

    started = 0  # over every instance, for the names of logs and files

    def __init__(self, root):
        self.root = root
        self.processes = []

    def start(self, command, env=None, cwd=None):
        Servers.started += 1
        log = open(os.path.join(self.root, "server-%d.log" % Servers.started), "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env,
                                   cwd=cwd or self.root, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def scheduler(self, extra=(), env=None):
        """Starts a scheduler on 127.0.0.1 (no dashboard, its HTTP server on
        127.0.0.1 too); returns its address."""
        name = os.path.join(self.root, "scheduler-%d.json" % (Servers.started + 1))
        self.start(["dask", "scheduler", "--scheduler-file", name, "--port", "0",
                    "--no-dashboard", "--dashboard-address", "127.0.0.1:0"] + list(extra),
                   env=env)
        wait_until(lambda: os.path.exists(name) and os.path.getsize(name) > 0, 60,
                   "the scheduler")
        for _ in range(50):
            try:
                with open(name) as f:
                    return json.load(f)["address"]
            except ValueError:  # still being written
                time.sleep(0.05)
        raise AssertionError("no scheduler address in " + name)

    def worker(self, address, extra=(), env=None, cwd=None):
        return self.start(["dask", "worker", address, "--nthreads", "1", "--no-nanny",
                           "--host", "127.0.0.1", "--no-dashboard",
                           "--dashboard-address", "127.0.0.1:0",
                           "--local-directory", self.root] + list(extra), env=env, cwd=cwd)

    def stop(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(timeout=30)
        self.processes = []


TREE = {}


def setUpModule():
    """The tree, and its local scan from the tree's parent (relative paths,
    and a missing one), shared by every test."""
    root = support.make_scratch("cluster")
    tree = os.path.join(root, "tree")
    os.mkdir(tree)
    support.make_tree(tree)
    # More files than workers and batches, so that work is spread.
    many = os.path.join(tree, "many")
    os.mkdir(many)
    for i in range(80):
        with open(os.path.join(many, "f%03d" % i), "wb") as f:
            f.write(os.urandom(i * 97))
    # A hard link: read once, its record names the first path.
    os.link(os.path.join(tree, "text.txt"), os.path.join(tree, "nested", "hard"))
    # Relative, as a user types them, from the tree's parent.
    paths = ["tree", "missing"]
    done = subprocess.run([BINARY, "-scan"] + paths, stdout=subprocess.PIPE, cwd=root,
                          timeout=120)
    assert done.returncode == 1  # the missing path
    assert b'"same_as":"tree/' in done.stdout
    TREE.update(root=root, tree=tree, paths=paths, local=sorted(lines_of(done.stdout)))


def tearDownModule():
    shutil.rmtree(TREE["root"])


class ClusterTest(unittest.TestCase):
    """The shared tree, servers of the class's own, and stand-ins for the
    program."""

    @classmethod
    def setUpClass(cls):
        cls.root = TREE["root"]
        cls.tree = TREE["tree"]
        cls.paths = TREE["paths"]
        cls.local = TREE["local"]
        cls.servers = Servers(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()

    def wrapper(self, name, body):
        """A stand-in for the program on the workers: a shell script that
        runs `body` for each scan (not for the list), then the real
        program."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write('#!/bin/sh\ncase "$*" in *-list*) exec %s "$@" ;; esac\n%s\nexec %s "$@"\n'
                    % (BINARY, body, BINARY))
        os.chmod(path, 0o755)
        return path

    def logged_wrapper(self, name, pause=""):
        """A wrapper that appends a line to a log for each scan it runs."""
        log = os.path.join(self.root, name + ".log")
        return self.wrapper(name, 'echo run >> "%s"%s' % (log, pause)), log

    def cluster_command(self, extra, skorvan=None, out="records.jsonl"):
        """The command line of a cluster scan of the test's paths (from the
        tree's parent), and the file it writes."""
        out = os.path.join(self.root, out)
        command = [SCRIPT, "--skorvan", skorvan or BINARY, "--output", out] + extra + self.paths
        return command, out

    def run_script(self, command, timeout=240, **kwargs):
        kwargs.setdefault("stdout", subprocess.PIPE)
        return subprocess.run(command, stderr=subprocess.PIPE, cwd=self.root, timeout=timeout,
                              **kwargs)

    def check_records(self, out):
        with open(out, "rb") as f:
            got = lines_of(f.read())
        self.assertEqual(len(got), len(set(got)), "a record was written twice")
        self.assertEqual(sorted(got), self.local)
        for line in got:
            json.loads(line)

    def check_one_line(self, stderr, *words):
        """A failure: exactly one line on standard error, holding `words`."""
        text = stderr.decode("utf-8", "replace")
        self.assertEqual(text.count("\n"), 1, text)
        self.assertTrue(text.startswith("scan-cluster: "), text)
        self.assertNotIn("Traceback", text)
        for word in words:
            self.assertIn(word, text)


class LocalCluster(ClusterTest):
    def test_local_cluster_gives_the_records_of_a_local_scan(self):
        command, out = self.cluster_command(["--workers", "2", "--batch-size", "7"])
        done = self.run_script(command)
        self.assertEqual(done.returncode, 1, done.stderr)  # the missing path's record
        self.assertEqual(done.stderr, b"")
        self.check_records(out)

    def test_failed_runs_are_retried(self):
        # Each batch's first run is killed by a signal; the second succeeds.
        marks = os.path.join(self.root, "marks")
        os.mkdir(marks)
        flaky = self.wrapper(
            "flaky", 'mark="%s/$(printf %%s "$*" | md5sum | cut -c1-32)"\n'
                     'if [ ! -e "$mark" ]; then : > "$mark"; kill -KILL $$; fi' % marks)
        command, out = self.cluster_command(["--workers", "2", "--batch-size", "16"],
                                            skorvan=flaky)
        done = self.run_script(command)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"running it again", done.stderr)
        self.check_records(out)
        # With no retries left the batch is lost, and the status says so.
        shutil.rmtree(marks)
        os.mkdir(marks)
        command, out = self.cluster_command(["--workers", "2", "--batch-size", "1000",
                                             "--retries", "0"], skorvan=flaky)
        done = self.run_script(command)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"lost:", done.stderr)

    def test_stopped_by_a_signal(self):
        """SIGINT to the whole process group (a Ctrl-C at the terminal) and
        SIGTERM to the script alone: one line, 130 or 143, whole records
        only, the local cluster's processes gone and its folder removed.
        While it runs, everything it listens on is on 127.0.0.1."""
        slow, log = self.logged_wrapper("slow-local", "; sleep 0.3")
        temporary = os.path.join(self.root, "tmp")
        os.mkdir(temporary)
        env = dict(os.environ, TMPDIR=temporary)
        for signum, whom in ((signal.SIGINT, "group"), (signal.SIGTERM, "script")):
            with self.subTest(signal=signum):
                if os.path.exists(log):
                    os.unlink(log)
                command, out = self.cluster_command(["--workers", "2", "--batch-size", "4"],
                                                    skorvan=slow, out="stopped.jsonl")
                scan = subprocess.Popen(command, stderr=subprocess.PIPE, env=env, cwd=self.root,
                                        start_new_session=True)
                try:
                    wait_until(lambda: os.path.exists(log) and os.path.getsize(log) >= 8, 120,
                               "the first batches")
                    self.assertEqual(len(os.listdir(temporary)), 1)
                    self.assertTrue(os.path.basename(os.listdir(temporary)[0])
                                    .startswith("scan-cluster-"))
                    addresses = listening_addresses(scan.pid)
                    self.assertGreaterEqual(len(addresses), 3, addresses)  # scheduler, 2 workers
                    for address in addresses:
                        self.assertTrue(address.startswith("127.0.0.1:"), addresses)
                    if whom == "group":
                        os.killpg(scan.pid, signum)
                    else:
                        scan.send_signal(signum)
                    _, err = scan.communicate(timeout=60)
                    self.assertEqual(scan.returncode, 128 + signum, err)
                    self.check_one_line(err, "cancelled")
                    self.assertEqual(os.listdir(temporary), [])
                    wait_until(lambda: not group_alive(scan.pid), 30, "the workers to end")
                    with open(out, "rb") as f:
                        for line in lines_of(f.read()):
                            self.assertIn(line, self.local)
                finally:
                    if group_alive(scan.pid):
                        os.killpg(scan.pid, signal.SIGKILL)
                    scan.wait(timeout=30)


class RunningCluster(ClusterTest):
    """A plain-TCP scheduler and one worker on 127.0.0.1, the worker in a
    folder of its own that holds another tree/text.txt."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        decoy = os.path.join(cls.root, "elsewhere")
        os.makedirs(os.path.join(decoy, "tree"))
        with open(os.path.join(decoy, "tree", "text.txt"), "wb") as f:
            f.write(b"another file of the same name\n")
        try:
            cls.address = cls.servers.scheduler(["--host", "127.0.0.1"])
            cls.servers.worker(cls.address, cwd=decoy)
        except BaseException:
            cls.tearDownClass()
            raise

    def test_relative_paths_are_resolved_here(self):
        command, out = self.cluster_command(["--scheduler", self.address, "--batch-size", "7"])
        done = self.run_script(command)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.check_records(out)
        # Standard output when no --output is given; absolute paths too.
        done = self.run_script([SCRIPT, "--skorvan", BINARY, "--scheduler", self.address,
                                self.tree])
        self.assertEqual(done.returncode, 0, done.stderr)
        want = subprocess.run([BINARY, "-scan", self.tree], stdout=subprocess.PIPE, timeout=120)
        self.assertEqual(sorted(lines_of(done.stdout)), sorted(lines_of(want.stdout)))

    def test_deeper_than_path_max(self):
        """A file whose path from here is shorter than PATH_MAX (4096) but
        whose absolute path is longer, and files deeper than PATH_MAX: the
        records of a local scan."""
        deep = os.path.join(self.root, "deep")
        os.mkdir(deep)
        fd = os.open(deep, os.O_RDONLY | os.O_DIRECTORY)

        def make_file(name, size):
            leaf = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(leaf, os.urandom(size))
            os.close(leaf)

        try:
            relative = len("deep")
            for level in range(20):
                name = ("%02d" % level) + "d" * 248
                os.mkdir(name, dir_fd=fd)
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
                relative += 1 + len(name)
                if level == 3:
                    make_file("shallow", 1000)
                if level == 15:
                    # "deep/.../NAME": 4090 bytes from here.
                    make_file("f" * (4090 - relative - 1), 2000)
            make_file("deepest", 3000)
        finally:
            os.close(fd)
        self.assertGreater(len(os.fsencode(self.root)) + 1 + 4090, 4096)
        want = subprocess.run([BINARY, "-scan", "deep"], stdout=subprocess.PIPE, cwd=self.root,
                              timeout=120)
        self.assertEqual(len(lines_of(want.stdout)), 3)
        self.assertNotIn(b'"error"', want.stdout)
        done = self.run_script([SCRIPT, "--skorvan", BINARY, "--scheduler", self.address, "deep"])
        self.assertEqual(done.returncode, want.returncode, done.stderr)
        self.assertEqual(sorted(lines_of(done.stdout)), sorted(lines_of(want.stdout)))

    def test_full_disk(self):
        with open("/dev/full", "wb") as full:
            done = self.run_script([SCRIPT, "--skorvan", BINARY, "--scheduler", self.address,
                                    self.tree], stdout=full)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.check_one_line(done.stderr, "cannot write the records", "No space left on device")

    def test_certificates_need_a_tls_address(self):
        # Certificates given for a tcp:// address: refused before connecting.
        done = self.run_script([SCRIPT, "--skorvan", BINARY, "--scheduler", self.address,
                                "--tls-ca-file", "ca.pem", "--tls-cert", "c.pem",
                                "--tls-key", "k.pem", "tree"])
        self.assertEqual(done.returncode, 2, done.stderr)
        self.check_one_line(done.stderr, "is not tls://")


class Failures(ClusterTest):
    def test_wrong_scheduler_address(self):
        with socket.socket() as unused:
            unused.bind(("127.0.0.1", 0))
            port = unused.getsockname()[1]
        start = time.monotonic()
        done = self.run_script([SCRIPT, "--skorvan", BINARY, "--timeout", "2",
                                "--scheduler", "tcp://127.0.0.1:%d" % port, "tree"], timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.check_one_line(done.stderr, "cannot connect to the scheduler at tcp://127.0.0.1:%d"
                            % port, "within 2 s")
        self.assertEqual(done.stdout, b"")
        self.assertLess(time.monotonic() - start, 30)

    def test_scheduler_without_workers(self):
        address = self.servers.scheduler(["--host", "127.0.0.1"])
        start = time.monotonic()
        done = self.run_script([SCRIPT, "--skorvan", BINARY, "--timeout", "2",
                                "--scheduler", address, "tree"], timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.check_one_line(done.stderr, "no worker", "within 2 s", "--timeout")
        self.assertLess(time.monotonic() - start, 30)

    def test_program_without_list(self):
        # An older program scans "-list" as a path: refused before any scan.
        older = os.path.join(self.root, "older")
        with open(older, "w") as f:
            f.write('#!/bin/sh\nshift\nfor p; do printf \'{"path":"%s","error":{}}\\n\' "$p"; '
                    'done\necho scan >> "$0.log"\n')
        os.chmod(older, 0o755)
        done = self.run_script([SCRIPT, "--skorvan", older, "tree"], timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.check_one_line(done.stderr, "has no -scan -list")
        with open(older + ".log") as f:
            self.assertEqual(f.read(), "scan\n")  # the probe, in an empty folder

    def test_help_describes_every_option(self):
        """--help, which help2man makes the man page of, without Dask: a
        distributed, dask or cryptography module that stops whoever imports
        it is never imported."""
        stubs = os.path.join(self.root, "stubs")
        os.makedirs(stubs, exist_ok=True)
        for module in ("distributed", "dask", "cryptography"):
            with open(os.path.join(stubs, module + ".py"), "w") as f:
                f.write("raise SystemExit('--help imported %s')\n" % module)
        env = dict(os.environ, PYTHONPATH=stubs, COLUMNS="80")
        done = self.run_script([SCRIPT, "--help"], timeout=60, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        text = done.stdout.decode()
        self.assertTrue(text.startswith("Usage: scan-cluster [options] PATH...\n"), text)
        options = text[text.index("\nOptions:\n"):text.index("\nExit status:\n")]
        # Each option's line, and the description beside or under it.
        described = {}
        for entry in re.split(r"\n(?=  -)", options)[1:]:
            names = re.findall(r"--[a-z-]+", entry.split("  ", 2)[1].split("\n")[0])
            words = re.sub(r"^\s*-[^ ]*( [A-Z]+)?(, --[^ ]*( [A-Z]+)?)?", "", entry).split()
            for name in names:
                described[name] = len(words)
        for option in ["--help", "--scheduler", "--tls-ca-file", "--tls-cert", "--tls-key",
                       "--workers", "--skorvan", "--batch-size", "--retries", "--timeout",
                       "--output"]:
            self.assertGreaterEqual(described.get(option, 0), 3, (option, options))
        self.assertIn("PATH", text)
        # A remote scheduler is offered as tls:// only.
        self.assertIn("tls://HOST:8786", options)
        self.assertNotRegex(text, r"tcp://(?!127\.0\.0\.1)")
        statuses = text[text.index("\nExit status:\n"):]
        for status in ("0 ", "1 ", "2 ", "129, 130, 143 "):
            self.assertIn("\n  " + status, statuses)


class MutualTls(ClusterTest):
    """A scheduler and a worker on 127.0.0.1 that require TLS, with a CA and
    certificates made at test time by scripts/make-cluster-certs (openssl),
    a second CA that the cluster does not know, and client certificates of
    the cluster's CA outside their dates."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.certs = os.path.join(cls.root, "certs")
            rogue = os.path.join(cls.root, "rogue")
            for folder, names in ((cls.certs, ["scheduler", "worker", "client"]),
                                  (rogue, ["client"])):
                subprocess.run([MAKE_CERTS, folder] + names, check=True, timeout=60,
                               stdout=subprocess.DEVNULL)
            cls.env = dict(os.environ, DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION="True")
            cls.address = cls.servers.scheduler(
                ["--host", "tls://127.0.0.1"] + cls.tls(cls.certs, "scheduler"), env=cls.env)
            cls.servers.worker(cls.address, cls.tls(cls.certs, "worker"), env=cls.env)
            cls.rogue = rogue
        except BaseException:
            cls.tearDownClass()
            raise

    @staticmethod
    def tls(folder, name, ca=None):
        return ["--tls-ca-file", os.path.join(ca or folder, "ca.pem"),
                "--tls-cert", os.path.join(folder, name + ".pem"),
                "--tls-key", os.path.join(folder, name + "-key.pem")]

    def test_tls_cluster(self):
        self.assertTrue(self.address.startswith("tls://127.0.0.1:"), self.address)
        skorvan, log = self.logged_wrapper("logged-tls")
        # Refused: no certificate for a tls:// address; a tcp:// address of
        # the TLS scheduler; a certificate of another CA (with our CA's, or
        # with its own CA file). The cluster runs none of their work.
        tcp = "tcp://" + self.address[len("tls://"):]
        refused = [
            ([self.address], "needs a certificate"),
            ([tcp, "--timeout", "3"], "cannot connect"),
            ([self.address, "--timeout", "3"] + self.tls(self.rogue, "client", self.certs),
             "cannot connect", "(the scheduler refused our certificate: tlsv1 alert unknown ca)"),
            ([self.address, "--timeout", "3"] + self.tls(self.rogue, "client"),
             "cannot connect", "(the scheduler's certificate is refused here: self-signed "
                               "certificate in certificate chain)"),
        ]
        for words, *message in refused:
            with self.subTest(words=words):
                done = self.run_script([SCRIPT, "--skorvan", skorvan, "--scheduler"] + words
                                       + self.paths, timeout=60)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.check_one_line(done.stderr, *message)
                self.assertEqual(done.stdout, b"")
                self.assertFalse(os.path.exists(log), "the cluster ran a refused client's work")
        # With the certificates: the records of a local scan.
        command, out = self.cluster_command(["--scheduler", self.address, "--batch-size", "16"]
                                            + self.tls(self.certs, "client"), skorvan=skorvan)
        done = self.run_script(command)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, b"")
        self.check_records(out)
        self.assertTrue(os.path.exists(log))
        # Dask's own configuration instead of the options.
        env = dict(os.environ,
                   DASK_DISTRIBUTED__COMM__TLS__CA_FILE=os.path.join(self.certs, "ca.pem"),
                   DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT=os.path.join(self.certs, "client.pem"),
                   DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY=os.path.join(self.certs,
                                                                         "client-key.pem"))
        command, out = self.cluster_command(["--scheduler", self.address], out="config.jsonl")
        done = self.run_script(command, env=env)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.check_records(out)
        # Every server of the test listens on 127.0.0.1 only.
        for process in self.servers.processes:
            addresses = listening_addresses(process.pid)
            self.assertTrue(addresses)
            for address in addresses:
                self.assertTrue(address.startswith("127.0.0.1:"), addresses)

    def signed_client(self, name, not_before, not_after):
        """A certificate NAME.pem signed by the cluster's CA, with
        these dates (made with the cryptography module, as openssl cannot
        date one in the past), and its key NAME-key.pem, mode 600."""
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
        with open(os.path.join(self.certs, "ca.pem"), "rb") as f:
            ca = x509.load_pem_x509_certificate(f.read())
        with open(os.path.join(self.certs, "ca-key.pem"), "rb") as f:
            ca_key = serialization.load_pem_private_key(f.read(), None)
        key = ec.generate_private_key(ec.SECP256R1())
        certificate = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)]))
            .issuer_name(ca.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH,
                                                  ExtendedKeyUsageOID.CLIENT_AUTH]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
        cert = os.path.join(self.certs, name + ".pem")
        with open(cert, "wb") as f:
            f.write(certificate.public_bytes(serialization.Encoding.PEM))
        key_file = os.path.join(self.certs, name + "-key.pem")
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        return cert, key_file

    def test_refused_tls_files(self):
        """A certificate outside its dates and a private key that others may
        read or write: refused before connecting, one line naming the file,
        status 2, --output left as it was, and no work reaches the cluster.
        openssl agrees that the dates, not the CA, are what is wrong."""
        skorvan, log = self.logged_wrapper("logged-refused")
        ca = os.path.join(self.certs, "ca.pem")
        now = datetime.datetime.utcnow().replace(microsecond=0)
        expired = self.signed_client("expired", datetime.datetime(2020, 1, 1),
                                     datetime.datetime(2021, 6, 30, 12, 0, 0))
        early = self.signed_client("early", now + datetime.timedelta(days=3650),
                                   now + datetime.timedelta(days=3660))
        for cert, error in ((expired[0], "certificate has expired"),
                            (early[0], "certificate is not yet valid")):
            check = subprocess.run(["openssl", "verify", "-CAfile", ca, cert],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            self.assertIn(error.encode(), check.stdout)
        cases = [
            (expired, "scan-cluster: certificate %s has expired (notAfter 2021-06-30 12:00:00 "
                      "UTC); make a new one signed by the cluster's CA\n" % expired[0]),
            (early, "scan-cluster: certificate %s is not valid yet (notBefore %s UTC, "
                    % (early[0], (now + datetime.timedelta(days=3650)).isoformat(" "))),
        ]
        good = os.path.join(self.certs, "client.pem")
        for mode in (0o644, 0o640, 0o620, 0o602, 0o604):
            key = os.path.join(self.certs, "client-key-%04o.pem" % mode)
            shutil.copyfile(os.path.join(self.certs, "client-key.pem"), key)
            os.chmod(key, mode)
            cases.append(((good, key), "scan-cluster: private key %s is accessible by others "
                                       "(mode %04o); chmod 600 it\n" % (key, mode)))
        out = os.path.join(self.root, "kept.jsonl")
        for (cert, key), message in cases:
            with self.subTest(cert=cert, key=key):
                with open(out, "w") as f:
                    f.write("kept\n")
                done = self.run_script([SCRIPT, "--skorvan", skorvan, "--output", out,
                                        "--scheduler", self.address, "--tls-ca-file", ca,
                                        "--tls-cert", cert, "--tls-key", key] + self.paths,
                                       timeout=60)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.check_one_line(done.stderr)
                self.assertTrue(done.stderr.decode().startswith(message), done.stderr)
                with open(out) as f:
                    self.assertEqual(f.read(), "kept\n")
                self.assertFalse(os.path.exists(log), "the cluster ran a refused client's work")
        # A key in the certificate's own file, readable by others, named by
        # Dask's configuration: refused the same way.
        both = os.path.join(self.certs, "both.pem")
        with open(both, "wb") as f:
            for name in (good, os.path.join(self.certs, "client-key.pem")):
                with open(name, "rb") as part:
                    f.write(part.read())
        os.chmod(both, 0o644)
        env = dict(os.environ, DASK_DISTRIBUTED__COMM__TLS__CA_FILE=ca,
                   DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT=both)
        done = self.run_script([SCRIPT, "--skorvan", skorvan, "--scheduler", self.address]
                               + self.paths, env=env, timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr.decode(), "scan-cluster: private key %s is accessible by "
                                               "others (mode 0644); chmod 600 it\n" % both)
        self.assertFalse(os.path.exists(log))
        # A scheduler whose own certificate has expired: our certificate is
        # good, and the line says which one is refused, and why.
        self.signed_client("old-scheduler", datetime.datetime(2020, 1, 1),
                           datetime.datetime(2021, 1, 1))
        stale = self.servers.scheduler(["--host", "tls://127.0.0.1"]
                                       + self.tls(self.certs, "old-scheduler"), env=self.env)
        done = self.run_script([SCRIPT, "--skorvan", skorvan, "--scheduler", stale,
                                "--timeout", "3"] + self.tls(self.certs, "client") + self.paths,
                               timeout=60)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.check_one_line(done.stderr, "cannot connect to the scheduler at " + stale,
                            "(the scheduler's certificate is refused here: certificate has "
                            "expired)")


class MakeClusterCerts(unittest.TestCase):
    def test_certificates(self):
        """The CA is made once and reused to add a machine; every
        certificate is verified by openssl against it; keys are private;
        nothing is overwritten."""
        folder = os.path.join(TREE["root"], "certs-made")

        def run(*words):
            return subprocess.run([MAKE_CERTS] + list(words), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)

        done = run(folder, "scheduler", "10.1.2.3")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(folder, "ca.pem"), "rb") as f:
            ca = f.read()
        done = run(folder, "host4")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(folder, "ca.pem"), "rb") as f:
            self.assertEqual(f.read(), ca)
        for name in ("scheduler", "10.1.2.3", "host4"):
            cert = os.path.join(folder, name + ".pem")
            subprocess.run(["openssl", "verify", "-CAfile", os.path.join(folder, "ca.pem"),
                            "-purpose", "sslclient", cert], check=True, timeout=60,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["openssl", "verify", "-CAfile", os.path.join(folder, "ca.pem"),
                            "-purpose", "sslserver", cert], check=True, timeout=60,
                           stdout=subprocess.DEVNULL)
            self.assertEqual(os.stat(os.path.join(folder, name + "-key.pem")).st_mode & 0o777,
                             0o600)
        text = subprocess.run(["openssl", "x509", "-noout", "-text", "-in",
                               os.path.join(folder, "10.1.2.3.pem")], stdout=subprocess.PIPE,
                              check=True, timeout=60).stdout
        self.assertIn(b"IP Address:10.1.2.3", text)
        self.assertEqual(os.stat(os.path.join(folder, "ca-key.pem")).st_mode & 0o777, 0o600)
        done = run(folder, "host4")
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"host4.pem exists", done.stderr)
        for words in ([folder], ["--days", "x", folder, "a"], [folder, "a/b"]):
            self.assertEqual(run(*words).returncode, 2, words)
        # Day counts openssl would refuse or the shell would mangle are refused
        # with one line, before anything is written.
        for days in ("0", "00", "36501", "99999999999999999999"):
            fresh = os.path.join(TREE["root"], "certs-days-" + days[:8])
            done = run("--days", days, fresh, "a")
            self.assertEqual(done.returncode, 2, days)
            self.assertIn(b"--days must be from 1 to 36500", done.stderr)
            self.assertFalse(os.path.exists(fresh), days)


class WorkerKilled(ClusterTest):
    def test_running_cluster_with_a_worker_killed_mid_run(self):
        slow, log = self.logged_wrapper("slow", "; sleep 0.2")
        address = self.servers.scheduler(["--host", "127.0.0.1"])
        workers = [self.servers.worker(address) for _ in range(2)]
        command, out = self.cluster_command(["--scheduler", address, "--batch-size", "3"],
                                            skorvan=slow)
        scan = subprocess.Popen(command, stderr=subprocess.PIPE, cwd=self.root)
        try:
            # Kill one worker once both are busy and a few batches are done.
            wait_until(lambda: os.path.exists(log) and os.path.getsize(log) >= 6 * len("run\n"),
                       120, "six batches")
            os.killpg(workers[0].pid, signal.SIGKILL)
            _, err = scan.communicate(timeout=240)
        finally:
            scan.kill()
            scan.wait()
        self.assertEqual(scan.returncode, 1, err)
        with open(log) as f:
            runs = len(f.readlines())
        batches = -(-(len(self.local) - 1) // 3) + 1
        self.assertGreater(runs, 6)
        self.assertLess(runs, batches + 10)
        self.check_records(out)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
