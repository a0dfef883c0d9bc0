#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""skorvan -f FILE -streams end to end.

Streams are made here with the codecs' own tools (Python's zlib, gzip,
lzma, bz2 and zipfile modules; the gzip, zstd and lz4 programs) and planted
at unaligned offsets in seeded random filler, so every field of every
stream is known without the program: offset, length, codec, check, status
and decoded size. Also: the pipe, one flipped bit per codec, bzip2 bombs,
random and AES-CTR data, Debian packages built with dpkg-deb, and real
files of the machine.

Usage: codec_streams_test.py SKORVAN SCHEMA
"""
import bz2
import glob
import gzip
import io
import json
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

import jsonschema

SKORVAN = None
# LeakSanitizer cannot run under ptrace: the program under strace leaves it
# off (a sanitizer build only reads the variable).
TRACED_ENV = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def sanitized():
    """Whether the program is built with AddressSanitizer, whose allocator
    makes memory calls of its own."""
    with open(SKORVAN, "rb") as f:
        return b"__asan_init" in f.read()
SCHEMA = None


def run(*words, stdin=None):
    proc = subprocess.run([SKORVAN, *words], input=stdin, capture_output=True, check=False)
    return proc.returncode, proc.stdout, proc.stderr


def streams_json(path):
    status, out, err = run("-json", "-f", path, "-streams")
    assert status == 0, err
    doc = json.loads(out)
    jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
    return doc


def tool(argv, data):
    return subprocess.run(argv, input=data, capture_output=True, check=True).stdout


def text(seed, size):
    """Compressible bytes: words drawn from a small vocabulary."""
    r = random.Random(seed)
    words = [bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(r.randrange(2, 9)))
             for _ in range(300)]
    out = bytearray()
    while len(out) < size:
        out += r.choice(words) + b" "
    return bytes(out[:size])


def stream(offset, data, codec, check, plain, status="verified"):
    return {"offset": offset, "length": len(data), "codec": codec, "check": check,
            "status": status, "decoded_size": len(plain)}


def zip_members(archive):
    """(start, end, decoded size) of each member, from zipfile's own reading."""
    members = []
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        for info in z.infolist():
            # zipfile reads the zip program's streamed archives (zip -fz - -)
            # with an offset below 0; their one member starts the archive.
            start = max(info.header_offset, 0)
            name_len, extra_len = struct.unpack("<HH", archive[start + 26:start + 30])
            end = start + 30 + name_len + extra_len + info.compress_size
            if info.flag_bits & 8:
                # A member with a zip64 record in its local extra field has
                # 8-byte sizes in its descriptor.
                extra = archive[start + 30 + name_len:start + 30 + name_len + extra_len]
                zip64 = False
                while len(extra) >= 4:
                    tag, size = struct.unpack("<HH", extra[:4])
                    zip64 = zip64 or tag == 1
                    extra = extra[4 + size:]
                end += (20 if zip64 else 12) + (4 if archive[end:end + 4] == b"PK\x07\x08" else 0)
            members.append((start, end, info.file_size))
    return members


class Composite:
    """Streams of every codec in seeded random filler, with what is known of each."""

    def __init__(self, seed=22):
        r = random.Random(seed)
        self.data = bytearray(r.randbytes(1001))
        self.expected = []
        plain = text(seed, 150_000)
        small = text(seed + 1, 3000)

        def plant(blob, codec, check, content, status="verified"):
            self.expected.append(stream(len(self.data), blob, codec, check, content, status))
            self.data.extend(blob)
            self.data.extend(r.randbytes(r.randrange(1, 3000)))

        plant(gzip.compress(plain, mtime=0), "gzip", "crc32", plain)
        # Two members back to back.
        first, second = tool(["gzip", "-6", "-c", "-n"], small), gzip.compress(plain[:7777], mtime=1)
        self.expected.append(stream(len(self.data), first, "gzip", "crc32", small))
        self.data.extend(first)
        plant(second, "gzip", "crc32", plain[:7777])
        plant(zlib.compress(plain, 9), "zlib", "adler32", plain)
        plant(zlib.compress(small, 1), "zlib", "adler32", small)
        for check, name in ((lzma.CHECK_CRC64, "crc64"), (lzma.CHECK_CRC32, "crc32"),
                            (lzma.CHECK_SHA256, "sha256"), (lzma.CHECK_NONE, "none")):
            plant(lzma.compress(plain, check=check), "xz", name, plain,
                  "unchecked" if name == "none" else "verified")
        plant(bz2.compress(plain, 9), "bzip2", "crc32", plain)
        plant(bz2.compress(small, 1), "bzip2", "crc32", small)
        plant(tool(["zstd", "-3", "-q", "-c", "-C"], plain), "zstd", "xxh64", plain)
        plant(tool(["zstd", "-3", "-q", "-c", "--no-check"], plain), "zstd", "none", plain, "unchecked")
        plant(tool(["lz4", "-q", "-c", "--content-size"], plain), "lz4", "xxh32", plain)
        plant(tool(["lz4", "-q", "-c", "--no-frame-crc"], plain), "lz4", "none", plain, "unchecked")
        # Blocks below and above the shared output space (64 KiB; 256 KiB
        # blocks, linked), several of them to a frame.
        plant(tool(["lz4", "-q", "-c", "-B4"], plain), "lz4", "xxh32", plain)
        plant(tool(["lz4", "-q", "-c", "-B5", "-BD"], plain * 3), "lz4", "xxh32", plain * 3)
        def plant_zip(archive):
            base = len(self.data)
            for (start, end, size) in zip_members(archive):
                self.expected.append({"offset": base + start, "length": end - start, "codec": "zip",
                                      "check": "crc32", "status": "verified", "decoded_size": size})
            self.data.extend(archive)
            self.data.extend(r.randbytes(r.randrange(1, 3000)))

        # A zip of two deflated members; its central directory is no stream.
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a.txt", plain)
            z.writestr("dir/b.txt", small)
        plant_zip(buffer.getvalue())

        # A zip written to a stream that cannot seek: data descriptors.
        class Unseekable(io.RawIOBase):
            def __init__(self):
                self.out = bytearray()

            def writable(self):
                return True

            def write(self, b):
                self.out.extend(b)
                return len(b)
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("c.txt", "w") as member:
                member.write(plain[:50000])
        plant_zip(bytes(sink.out))

        # zip64 members: sizes in the extra field's zip64 record (written
        # to a file that can seek), and data descriptors with 8-byte sizes
        # (written to one that cannot, and by the zip program to a pipe).
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("d.txt", "w", force_zip64=True) as member:
                member.write(plain[:60000])
        plant_zip(buffer.getvalue())
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
            for name, content in (("e.txt", plain[:40000]), ("f.txt", small)):
                with z.open(name, "w", force_zip64=True) as member:
                    member.write(content)
        plant_zip(bytes(sink.out))
        plant_zip(tool(["zip", "-q", "-fz", "-", "-"], plain[:30000]))


class StreamsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.composite = Composite()
        cls.path = os.path.join(cls.tmp.name, "composite.bin")
        with open(cls.path, "wb") as f:
            f.write(cls.composite.data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def check_summary(self, doc, size):
        streams = doc["streams"]
        self.assertEqual(doc["size"], size)
        summary = doc["summary"]
        self.assertEqual(summary["streams"], len(streams))
        self.assertEqual(summary["verified"], sum(s["status"] == "verified" for s in streams))
        # A stream lying in another is in that one's bytes already.
        self.assertEqual(summary["bytes"], sum(s["length"] or 0 for s in streams if "in" not in s))
        for codec, count in summary["codecs"].items():
            self.assertEqual(count, sum(s["codec"] == codec for s in streams), codec)

    def test_every_field_of_every_planted_stream(self):
        doc = streams_json(self.path)
        self.assertEqual(doc["path"], self.path)
        self.assertEqual(doc["streams"], self.composite.expected)
        self.check_summary(doc, len(self.composite.data))

    def test_scan_record_counts_the_same_streams(self):
        status, out, err = run("-scan", "-jobs", "1", self.path)
        self.assertEqual(status, 0, err)
        record = json.loads(out)
        jsonschema.validate(record, SCHEMA, cls=jsonschema.Draft202012Validator)
        expected = self.composite.expected
        codecs = {c: sum(s["codec"] == c for s in expected)
                  for c in ("gzip", "zlib", "xz", "bzip2", "zstd", "lz4", "zip", "deflate", "lzma")}
        self.assertEqual(record["streams"], {
            "count": len(expected), "verified": sum(s["status"] == "verified" for s in expected),
            "bytes": sum(s["length"] for s in expected), "codecs": codecs,
            # No container among these streams and random filler.
            "containers": {"count": 0, "verified": 0, "damaged": 0,
                           "formats": {f: 0 for f in ("uimage", "trx", "tar", "cpio", "android_boot",
                                                      "android_sparse", "png", "squashfs", "ubi", "jffs2")}}})

    def test_map_regions_are_cut_at_the_streams(self):
        status, out, err = run("-json", "-f", self.path, "-map", "1K")
        self.assertEqual(status, 0, err)
        doc = json.loads(out)
        jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
        regions = doc["regions"]
        self.assertEqual([r["start"] for r in regions[1:]], [r["end"] for r in regions[:-1]])
        self.assertEqual((regions[0]["start"], regions[-1]["end"]), (0, len(self.composite.data)))
        codec_regions = [(r["start"], r["end"], r["codec"]) for r in regions if r["codec"] is not None]
        self.assertEqual(codec_regions, [(s["offset"], s["offset"] + s["length"], s["codec"])
                                         for s in self.composite.expected])
        self.assertTrue(all(r["class"] == "compressed" for r in regions if r["codec"] is not None))
        self.assertEqual(sum(doc["summary"].values()), len(self.composite.data))
        self.assertEqual(sum(r["length"] for r in regions if r["class"] == "compressed"),
                         doc["summary"]["compressed"])
        status, out, _ = run("-f", self.path, "-map", "1K")
        lines = [line for line in out.decode().split("\n") if line.endswith(")")]
        self.assertEqual([line.split()[-1] for line in lines],
                         ["(%s)" % s["codec"] for s in self.composite.expected])

    def test_console_lines(self):
        status, out, _ = run("-f", self.path, "-streams")
        self.assertEqual(status, 0)
        lines = out.decode().split("\n")
        start = lines.index("     [*] Codec streams in <%s>" % self.path)
        expected = ["     [*] Codec streams in <%s>" % self.path, "",
                    "      - Size      : %d Bytes" % len(self.composite.data), "",
                    "  %12s %12s %12s  %-7s %-9s %12s %7s" % ("offset", "end", "length", "codec",
                                                                "status", "decoded", "ratio")]
        counts = {}
        for s in self.composite.expected:
            expected.append("  %12x %12x %12d  %-7s %-9s %12d %7.2f" % (
                s["offset"], s["offset"] + s["length"], s["length"], s["codec"], s["status"],
                s["decoded_size"], s["decoded_size"] / s["length"]))
            counts[s["codec"]] = counts.get(s["codec"], 0) + 1
        verified = sum(s["status"] == "verified" for s in self.composite.expected)
        expected += ["", "      - Streams   : %d (%d verified), %d Bytes in streams" % (
            len(self.composite.expected), verified, sum(s["length"] for s in self.composite.expected)),
            "      - Per codec : " + ", ".join(
                "%s %d" % (c, counts[c]) for c in ("gzip", "zlib", "xz", "bzip2", "zstd", "lz4", "zip")
                if c in counts),
            "", "\t    [----------------------------------------------------]", ""]
        self.assertEqual(lines[start:], expected)
        self.assertTrue(all(len(line) <= 80 for line in lines[start:]))

    def piped(self, words, data, piece):
        """`words` with `data` written to a pipe, piece() bytes a write."""
        proc = subprocess.Popen([SKORVAN, *words], stdin=subprocess.PIPE, stdout=subprocess.PIPE)

        def feed():
            at = 0
            while at < len(data):
                n = piece()
                proc.stdin.write(data[at:at + n])
                proc.stdin.flush()
                at += n
            proc.stdin.close()

        writer = threading.Thread(target=feed)
        writer.start()
        out = proc.stdout.read()
        proc.stdout.close()
        writer.join()
        self.assertEqual(proc.wait(), 0)
        return out

    def test_pipe_in_small_pieces_gives_the_same_streams(self):
        r = random.Random(5)

        def piece():
            if r.random() < 0.02:
                time.sleep(0.002)
            return r.choice((1, 3, 15, 16, 17, 4095, 65536))

        doc = json.loads(self.piped(["-json", "-f", "/dev/stdin", "-streams"], bytes(self.composite.data), piece))
        self.assertEqual(doc["streams"], self.composite.expected)

    def test_stream_filling_the_file_and_stream_cut_by_its_end(self):
        plain = text(9, 200_000)
        whole = gzip.compress(plain, mtime=0)
        doc = streams_json(self.write("whole.gz", whole))
        self.assertEqual(doc["streams"], [stream(0, whole, "gzip", "crc32", plain)])
        filler = random.Random(3).randbytes(513)
        cut = whole[:len(whole) // 2]
        doc = streams_json(self.write("cut.bin", filler + cut))
        # What zlib itself decodes from the same bytes.
        decoded = len(zlib.decompressobj(31).decompress(cut))
        self.assertGreaterEqual(decoded, 4096)
        self.assertEqual(doc["streams"], [{"offset": 513, "length": len(cut), "codec": "gzip", "check": "crc32",
                                           "status": "truncated", "decoded_size": decoded}])

    def test_every_stream_held_behind_an_open_candidate_is_listed(self):
        # A zlib stream of stored blocks holding 70,000 gzip members (gzip
        # -n) and then an xz stream (xz), failing only at its end (a block
        # of the reserved type): the zlib candidate is open to the end, so
        # every stream inside it waits for it, far more than the finder
        # keeps in memory. Each is listed, from the file and from a pipe
        # however it is written, by -streams, -map and -scan.
        member = tool(["gzip", "-c", "-n"], b"held")
        xz = tool(["xz", "-c"], b"after the members " * 50)
        count, per_block = 70_000, 65535 // len(member)
        data, expected = bytearray(b"\x78\x01"), []

        def stored(payload):
            data.extend(b"\x00" + struct.pack("<HH", len(payload), len(payload) ^ 0xFFFF))
            data.extend(payload)

        for first in range(0, count, per_block):
            n = min(per_block, count - first)
            expected += [stream(len(data) + 5 + i * len(member), member, "gzip", "crc32", b"held")
                         for i in range(n)]
            stored(member * n)
        expected.append(stream(len(data) + 5, xz, "xz", "crc64", b"after the members " * 50))
        stored(xz)
        data += b"\x07\xff\xff\xff"
        data = bytes(data)
        path = self.write("held.bin", data)
        status, out, err = run("-json", "-f", path, "-streams")
        self.assertEqual(status, 0, err)
        doc = json.loads(out)  # (70,000 streams: the schema is checked on the others)
        self.assertEqual(doc["streams"], expected)
        self.check_summary(doc, len(data))
        # The console list, byte for byte, but for the name and the size.
        status, from_file, _ = run("-f", path, "-streams")
        self.assertEqual(status, 0)
        from_file = from_file.decode().split("\n")
        self.assertEqual(sum(" verified " in line for line in from_file), len(expected))
        for size in (65536, 4096):
            piece = lambda: size  # noqa: E731
            from_pipe = self.piped(["-f", "/dev/stdin", "-streams"], data, piece).decode().split("\n")
            self.assertEqual(from_pipe[12], "     [*] Codec streams in </dev/stdin>")
            self.assertEqual(from_pipe[:12] + from_pipe[13:14] + from_pipe[15:],
                             from_file[:12] + from_file[13:14] + from_file[15:], size)
            doc = json.loads(self.piped(["-json", "-f", "/dev/stdin", "-streams"], data, piece))
            self.assertEqual(doc["streams"], expected, size)
        status, out, err = run("-json", "-f", path, "-map", "64K")
        self.assertEqual(status, 0, err)
        regions = json.loads(out)["regions"]
        self.assertEqual(sum(r["codec"] is not None for r in regions), len(expected))
        status, out, err = run("-scan", "-jobs", "1", path)
        self.assertEqual(status, 0, err)
        self.assertEqual(json.loads(out)["streams"]["count"], len(expected))

    def test_files_dense_with_headers_give_the_same_list_from_a_pipe(self):
        # bench/make-dense.py's files at 256 KiB (make bench has them at
        # 64 MiB): repeated headers of each codec, the stored deflate chain
        # whose every copy starts a stream, and all mixed. The streams
        # listed from a pipe written 4 KiB, 64 KiB and 1,000 bytes at a time
        # are those listed from the file.
        folder = os.path.join(self.tmp.name, "dense")
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "make-dense.py")
        subprocess.run([sys.executable, maker, str(256 << 10), folder], check=True)
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), 9)
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            status, out, err = run("-json", "-f", path, "-streams")
            self.assertEqual(status, 0, err)
            listed = json.loads(out)["streams"]
            # Headers alone are no stream, not even `limit`, mixed as they
            # are: only the stored chain holds one (from its first byte to
            # the end of the file, cut there).
            if name == "dense-stored.bin":
                self.assertEqual([(s["offset"], s["length"], s["status"]) for s in listed],
                                 [(0, len(data), "truncated")])
            else:
                self.assertEqual(listed, [], name)
            for size in (4096, 65536, 1000):
                piped = json.loads(self.piped(["-json", "-f", "/dev/stdin", "-streams"], data, lambda: size))
                self.assertEqual(piped["streams"], listed, (name, size))
        # The mixed headers at 8 MiB, where candidates wait across many
        # reads: no claim, from the file or a pipe.
        big = os.path.join(self.tmp.name, "dense-big")
        subprocess.run([sys.executable, maker, str(8 << 20), big, "mixed"], check=True)
        path = os.path.join(big, "dense-mixed.bin")
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(streams_json(path)["streams"], [])
        for size in (4096, 65536):
            piped = json.loads(self.piped(["-json", "-f", "/dev/stdin", "-streams"], data, lambda: size))
            self.assertEqual(piped["streams"], [], size)

    def test_dense_headers_make_no_memory_call_per_candidate(self):
        # Decoders are reset and kept, not made anew: 4 MiB of mixed and of
        # lz4 headers (about 400,000 and 600,000 candidates) make a few
        # dozen memory calls (those of any run), traced by strace.
        if shutil.which("strace") is None or subprocess.run(
                ["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
            self.skipTest("strace cannot trace here")
        if sanitized():
            self.skipTest("a sanitizer's allocator makes memory calls of its own")
        folder = os.path.join(self.tmp.name, "dense")
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "make-dense.py")
        subprocess.run([sys.executable, maker, str(4 << 20), folder], check=True)
        for name in ("dense-mixed.bin", "dense-lz4.bin", "dense-zstd.bin"):
            for command in ("-streams", "-map"):
                log = os.path.join(self.tmp.name, "trace.txt")
                subprocess.run(["strace", "-f", "-o", log, "-e", "trace=mmap,munmap,madvise,brk,mremap",
                                SKORVAN, "-f", os.path.join(folder, name), command],
                               capture_output=True, check=True)
                with open(log) as f:
                    calls = sum(1 for line in f if "(" in line)
                self.assertLess(calls, 400, (name, command))

    def test_map_lists_the_streams_that_ended_before_a_failed_read(self):
        # gzip, 1 MiB of random bytes, xz, 4 MiB of random bytes: the
        # random bytes and the xz stream make one high-entropy region, still
        # open when the 15th read (of 256 KiB, at 3.5 MiB) fails. Both
        # streams ended before it: both are regions of the map, as a whole
        # read gives them, on the console and in the JSON document (with
        # its error member); the regions tile the file from its start up to
        # the xz stream's end, and nothing after it is listed.
        if shutil.which("strace") is None or subprocess.run(
                ["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
            self.skipTest("strace cannot trace here")
        plain = text(18, 600_000)
        r = random.Random(18)
        gz, xz = gzip.compress(plain, mtime=0), lzma.compress(plain)
        data = gz + r.randbytes(1 << 20) + xz + r.randbytes(4 << 20)
        path = self.write("failing.bin", data)
        xz_at = len(gz) + (1 << 20)
        self.assertLess(xz_at + len(xz), 14 * (256 << 10))

        def failing(*words):
            proc = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pread64", "-e",
                                   "inject=pread64:error=EIO:when=15", SKORVAN, *words],
                                  capture_output=True, check=False, env=TRACED_ENV)
            return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

        status, out, err = run("-json", "-f", path, "-map", "64K")
        self.assertEqual(status, 0, err)
        whole = [g for g in json.loads(out)["regions"] if g["codec"] is not None]
        self.assertEqual([(g["start"], g["end"], g["codec"]) for g in whole],
                         [(0, len(gz), "gzip"), (xz_at, xz_at + len(xz), "xz")])
        status, out, err = failing("-json", "-f", path, "-map", "64K")
        self.assertEqual(status, 1, err)
        doc = json.loads(out)
        self.assertEqual(doc["error"]["code"], "read_error")
        regions = doc["regions"]
        self.assertEqual([g for g in regions if g["codec"] is not None], whole)
        self.assertEqual([g["start"] for g in regions], [0] + [g["end"] for g in regions[:-1]])
        self.assertEqual(regions[-1]["end"], xz_at + len(xz))
        status, out, err = failing("-f", path, "-map", "64K")
        self.assertEqual(status, 1, err)
        self.assertIn(" compressed (gzip)\n", out)
        self.assertIn(" compressed (xz)\n", out)

    def test_a_flipped_bit_is_never_verified(self):
        plain = text(4, 20_000)
        r = random.Random(8)
        made = {
            "gzip": gzip.compress(plain, mtime=0), "zlib": zlib.compress(plain),
            "xz": lzma.compress(plain), "bzip2": bz2.compress(plain),
            "zstd": tool(["zstd", "-q", "-c", "-C"], plain),
            "lz4": tool(["lz4", "-q", "-c", "--content-size"], plain),
        }
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a", plain)
        made["zip"] = buffer.getvalue()[:zip_members(buffer.getvalue())[0][1]]
        made["zip64"] = tool(["zip", "-q", "-fz", "-", "-"], plain)
        made["zip64"] = made["zip64"][:zip_members(made["zip64"])[0][1]]
        # Header bytes that no check covers: gzip's time, extra flags and
        # system; bzip2's block size digit (a larger one reads the same
        # blocks); zstd's window descriptor (a larger window decodes the
        # same); a zip member's version, flags, time and date, and name.
        # A zip64 member with a descriptor: its header's CRC and sizes and
        # its zip64 record's size and data (placeholders) too.
        name_len, extra_len = struct.unpack("<HH", made["zip64"][26:30])
        unchecked = {"gzip": set(range(4, 10)), "bzip2": {3}, "zstd": {5},
                     "zip": set(range(4, 8)) | set(range(10, 14)) | {30},
                     "zip64": set(range(4, 8)) | set(range(10, 26)) | set(range(30, 30 + name_len))
                     | set(range(30 + name_len + 2, 30 + name_len + extra_len))}
        for codec, blob in made.items():
            # Bits in the header, in the data and in the trailer.
            positions = {3, 5, 8, len(blob) // 3, len(blob) // 2, len(blob) - 3, len(blob) - 10} | {
                r.randrange(len(blob)) for _ in range(3)}
            for position in sorted(positions - unchecked.get(codec, set())):
                damaged = bytearray(blob)
                damaged[position] ^= 1 << r.randrange(8)
                doc = streams_json(self.write("flip.bin", b"\x00" * 7 + bytes(damaged) + b"\x00" * 9))
                for s in doc["streams"]:
                    if s["status"] == "verified":
                        self.assertFalse(s["offset"] <= 7 + position < s["offset"] + s["length"],
                                         (codec, position, s))

    def test_headers_whose_first_block_the_format_forbids_make_no_claim(self):
        # Dense headers, each followed by another (its "first block header"
        # then fails the format's own rule), and a zstd magic found as a
        # constant in code: no claim of any status, `limit` included; the
        # real streams among them are found.
        plain = text(12, 40_000)
        xz_header = bytes.fromhex("fd377a585a000004e6d6b446")  # a valid stream header (CRC-32 of its flags)
        self.assertEqual(struct.unpack("<I", xz_header[8:12])[0], zlib.crc32(xz_header[6:8]))
        cases = {
            "xz": xz_header * 40_000,
            "lz4": bytes.fromhex("04224d186470b9") * 70_000,
            "zstd": bytes.fromhex("28b52ffd") * 120_000,
            # A frame header with a 40 MiB window, then text: a block of
            # 823,950 bytes by its header (the format allows 128 KiB).
            "zstd-constant": bytes.fromhex("28b52ffd007a") + b"zstd\x00compressed data\x00" * 4,
        }
        for name, blob in cases.items():
            doc = streams_json(self.write("forbidden.bin", blob))
            self.assertEqual(doc["streams"], [], name)
        real = lzma.compress(plain)
        doc = streams_json(self.write("forbidden-and-real.bin", cases["xz"] + real + cases["lz4"]))
        self.assertEqual(doc["streams"], [stream(len(cases["xz"]), real, "xz", "crc64", plain)])

    def test_zip_sizes_marked_as_kept_elsewhere_must_be_there(self):
        # A member's sizes set to 0xFFFFFFFF ("in the zip64 record") with no
        # such record: its CRC alone does not make it verified.
        plain = text(6, 30_000)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("a", plain)
        member = bytearray(buffer.getvalue()[:zip_members(buffer.getvalue())[0][1]])
        self.assertEqual(struct.unpack("<H", member[28:30])[0], 0)  # no extra field
        intact = streams_json(self.write("zip-intact.bin", b"\x00" * 5 + bytes(member)))
        self.assertEqual([(s["offset"], s["codec"], s["status"]) for s in intact["streams"]],
                         [(5, "zip", "verified")])
        for fields in (range(18, 22), range(22, 26), range(18, 26)):
            marked = bytearray(member)
            for i in fields:
                marked[i] = 0xFF
            doc = streams_json(self.write("zip-marked.bin", b"\x00" * 5 + bytes(marked)))
            self.assertFalse([s for s in doc["streams"] if s["codec"] == "zip"], (list(fields), doc["streams"]))

    def test_bzip2_bombs_end_at_the_output_cap(self):
        bomb = bz2.compress(bytes(64 << 20), 9)
        data = bomb * 1000
        doc = streams_json(self.write("bombs.bz2", data))
        streams = doc["streams"]
        self.assertEqual([s["offset"] for s in streams], [i * len(bomb) for i in range(1000)])
        cap = (1 << 30) + 256 * len(data)
        done = 0
        for s in streams:
            if s["status"] == "verified":
                self.assertEqual(s, stream(s["offset"], bomb, "bzip2", "crc32", range(64 << 20)))
                done += 1
            else:
                self.assertEqual(s, {"offset": s["offset"], "length": None, "codec": "bzip2", "check": "crc32",
                                     "status": "limit", "decoded_size": None})
        # The first streams fit under the cap; after it, every one is `limit`.
        self.assertEqual([s["status"] for s in streams[:done]], ["verified"] * done)
        self.assertEqual(done, cap // (64 << 20))
        self.check_summary(doc, len(data))

    def test_decoder_memory_bound(self):
        # A zstd frame whose window does not fit the finder's memory bound
        # (zstd --long=27 declares 128 MiB) is `limit`; one of 32 MiB is
        # decoded. An xz stream of xz -9 (64 MiB dictionary) is `limit`,
        # one of xz -8 (32 MiB) decoded.
        plain = text(12, 100_000)
        r = random.Random(12)
        made = [(tool(["zstd", "-q", "-c", "--long=27"], plain), "zstd", "xxh64", False),
                (tool(["zstd", "-q", "-c", "--zstd=wlog=25"], plain), "zstd", "xxh64", True),
                (lzma.compress(plain, preset=9), "xz", "crc64", False),
                (lzma.compress(plain, preset=8), "xz", "crc64", True)]
        self.assertEqual([made[0][0][5] >> 3, made[1][0][5] >> 3], [27 - 10, 25 - 10])
        data, expected = bytearray(r.randbytes(77)), []
        for blob, codec, check, fits in made:
            if fits:
                expected.append(stream(len(data), blob, codec, check, plain))
            else:
                expected.append({"offset": len(data), "length": None, "codec": codec, "check": check,
                                 "status": "limit", "decoded_size": None})
            data += blob + r.randbytes(r.randrange(1, 500))
        doc = streams_json(self.write("memory.bin", bytes(data)))
        self.assertEqual(doc["streams"], expected)

    def test_decoders_open_at_once_share_the_memory_bound(self):
        # A zstd frame declaring a 32 MiB window (made here by hand: its 256
        # RLE blocks give 32 MiB of output, so its window is all in use),
        # whose raw blocks hold streams made by the codecs' tools, and which
        # fails at its end (a block of the reserved type) after 300 KB of
        # raw blocks, so that it is still open when they are found. What it
        # holds leaves under 8 MiB of the 40 MiB that open decoders share:
        # a stream declaring more (a 32 MiB zstd window, xz -6's 8 MiB
        # dictionary) is `limit`; smaller ones are decoded.
        plain = text(15, 100_000)
        inner = [(tool(["zstd", "-q", "-c", "--zstd=wlog=25"], plain), "zstd", "xxh64", False),
                 (tool(["zstd", "-q", "-c", "-3"], plain), "zstd", "xxh64", True),
                 (lzma.compress(plain, preset=6), "xz", "crc64", False),
                 (lzma.compress(plain, preset=1), "xz", "crc64", True),
                 (bz2.compress(plain, 9), "bzip2", "crc32", True)]
        r = random.Random(15)

        def block(last, kind, size, content=b""):
            return struct.pack("<I", last | kind << 1 | size << 3)[:3] + content

        data = bytearray(r.randbytes(99) + b"\x28\xb5\x2f\xfd\x00" + bytes([(25 - 10) << 3]))
        for _ in range(256):
            data += block(0, 1, 128 * 1024, b"A")
        expected = []
        for blob, codec, check, fits in inner:
            self.assertLess(len(blob), 128 * 1024)
            if fits:
                expected.append(stream(len(data) + 3, blob, codec, check, plain))
            else:
                expected.append({"offset": len(data) + 3, "length": None, "codec": codec, "check": check,
                                 "status": "limit", "decoded_size": None})
            data += block(0, 0, len(blob), blob)
        for _ in range(3):
            data += block(0, 0, 100_000, r.randbytes(100_000))
        data += block(1, 3, 0) + r.randbytes(50)
        doc = streams_json(self.write("shared-bound.bin", bytes(data)))
        self.assertEqual(doc["streams"], expected)

    def test_candidates_refused_a_decoder_are_limit_only_if_their_first_block_holds(self):
        # Candidates found while as many as the finder decodes at once are
        # open: 8 nested zstd frames (small windows; each a raw block
        # holding the next, failing at its end), or 64 nested zlib streams
        # (each a stored block holding the next). Inside, real streams and
        # false ones (a real header, then bytes its codec refuses past the
        # first block header): the real heavy ones are `limit`, the false
        # ones unlisted; a real gzip member that ends within the probe's
        # output is verified, a larger one is `limit`.
        plain = text(16, 60_000)
        small = text(17, 3_000)
        r = random.Random(16)
        xz = lzma.compress(plain, preset=1)
        self.assertEqual(xz[12], 2)  # a block header of 12 bytes, CRC-32 last
        heavy_real = [(tool(["lz4", "-q", "-c", "-B4"], plain), "lz4", "xxh32"),
                      (tool(["lz4", "-q", "-c", "-B7", "-BD"], plain), "lz4", "xxh32"),
                      (tool(["zstd", "-q", "-c", "-3"], plain), "zstd", "xxh64"),
                      (xz, "xz", "crc64"),
                      (bz2.compress(plain, 9), "bzip2", "crc32")]
        heavy_false = [
            # Valid frame and first block headers, then random block bytes.
            heavy_real[0][0][:7] + struct.pack("<I", 1500) + r.randbytes(1500),
            heavy_real[1][0][:7] + struct.pack("<I", 1500) + r.randbytes(1500),
            b"\x28\xb5\x2f\xfd\x00\x58" + struct.pack("<I", 2 << 1 | 1500 << 3)[:3] + r.randbytes(1500),
            b"BZh9\x31\x41\x59\x26\x53\x59" + r.randbytes(1500),
            # A valid first block, then a block size over the maximum, or a
            # block of the reserved type.
            heavy_real[0][0][:7] + struct.pack("<I", 6) + b"\x10a\x01\x00\x10a" + b"\xff" * 4,
            b"\x28\xb5\x2f\xfd\x00\x58" + struct.pack("<I", 10 << 3)[:3] + b"0123456789"
            + struct.pack("<I", 3 << 1)[:3],
        ]
        for blob in heavy_false:
            for argv in (["lz4", "-d", "-c"], ["zstd", "-d", "-c"], ["bzip2", "-d", "-c"]):
                self.assertNotEqual(subprocess.run(argv, input=blob, capture_output=True).returncode, 0)

        def zstd_nest(inner, depth):
            for _ in range(depth):
                frame = b"\x28\xb5\x2f\xfd\x00\x38"  # a 128 KiB window
                frame += struct.pack("<I", len(inner) << 3)[:3] + inner  # a raw block
                inner = frame + struct.pack("<I", 3 << 1)[:3]  # a block of the reserved type
            return inner

        inside, expected_inside = bytearray(), []
        prefix = 8 * 9
        for blob in heavy_false:
            inside += blob + r.randbytes(20)
        for blob, codec, check in heavy_real:
            inside += r.choice(heavy_false) + r.randbytes(20)
            expected_inside.append({"offset": prefix + len(inside), "length": None, "codec": codec,
                                    "check": check, "status": "limit", "decoded_size": None})
            inside += blob + r.randbytes(20)
        self.assertLess(len(inside), 128 * 1024 - 100)
        data = zstd_nest(bytes(inside), 8)
        self.assertEqual(data[prefix:prefix + 7], inside[:7])
        doc = streams_json(self.write("crowded-heavy.bin", data))
        self.assertEqual(doc["streams"], expected_inside)

        def zlib_nest(inner, depth):
            for _ in range(depth):
                inner = b"\x78\x01\x00" + struct.pack("<HH", len(inner), len(inner) ^ 0xFFFF) + inner
                inner += b"\x07"  # a last block of the reserved type
            return inner

        gzip_small = gzip.compress(small, mtime=0)
        gzip_big = gzip.compress(small * 100, mtime=0)  # more output than one call of the decoder gives
        gzip_false = gzip_small[:10] + r.randbytes(200)
        inside = gzip_false + r.randbytes(9) + gzip_small + r.randbytes(9) + gzip_big + r.randbytes(9)
        base = 64 * 7
        data = zlib_nest(inside, 64)
        at_small = base + len(gzip_false) + 9
        at_big = at_small + len(gzip_small) + 9
        doc = streams_json(self.write("crowded-light.bin", data))
        self.assertEqual(doc["streams"], [
            stream(at_small, gzip_small, "gzip", "crc32", small),
            {"offset": at_big, "length": None, "codec": "gzip", "check": "crc32", "status": "limit",
             "decoded_size": None}])

    def test_false_headers_between_streams(self):
        # Headers that pass the candidate test and fail once decoded, of
        # every codec whose decoder is kept for the next candidate, before
        # and between real streams of the same codecs: a decoder used for a
        # false candidate decodes the next real one as a new one would.
        # Each false header is a real one cut short and followed by bytes
        # its codec refuses.
        plain = text(13, 200_000)
        r = random.Random(13)
        lz4_big = tool(["lz4", "-q", "-c", "-B7"], plain)
        xz = lzma.compress(plain)
        false = [
            lz4_big[:7] + b"\xff\xff\xff\x7f",  # a 4 MiB block frame, then a block over its size
            tool(["lz4", "-q", "-c", "-B4"], plain)[:7] + b"\xff\xff\xff\x7f",
            b"\x28\xb5\x2f\xfd\x00\x50\x07\x00\x00",  # then a block of the reserved type
            xz[:12] + bytes(12),  # then a block header of size 4 whose CRC-32 does not match
            b"BZh9\x31\x41\x59\x26\x53\x59" + bytes(40),
        ]
        for blob in false:
            for argv in (["lz4", "-d", "-c"], ["zstd", "-d", "-c"], ["xz", "-d", "-c"], ["bzip2", "-d", "-c"]):
                self.assertNotEqual(subprocess.run(argv, input=blob, capture_output=True).returncode, 0)
        real = [(lz4_big, "lz4", "xxh32"),
                (tool(["lz4", "-q", "-c", "-B4", "-BD"], plain), "lz4", "xxh32"),
                (tool(["zstd", "-q", "-c", "-19"], plain), "zstd", "xxh64"),
                (xz, "xz", "crc64"),
                (bz2.compress(plain, 9), "bzip2", "crc32")]
        data, expected = bytearray(r.randbytes(100)), []
        for round in range(3):
            for blob, codec, check in real:
                for _ in range(20):
                    data += r.choice(false) + r.randbytes(r.randrange(1, 50))
                expected.append(stream(len(data), blob, codec, check, plain))
                data += blob + r.randbytes(r.randrange(1, 50))
        doc = streams_json(self.write("false_headers.bin", bytes(data)))
        self.assertEqual(doc["streams"], expected)

    def test_random_and_encrypted_bytes_make_no_claim(self):
        size = 16 << 20
        random_bytes = random.Random(11).randbytes(size)
        encrypted = subprocess.run(
            ["openssl", "enc", "-aes-256-ctr", "-nosalt", "-K", "11" * 32, "-iv", "22" * 16],
            input=bytes(size), capture_output=True, check=True).stdout
        for name, data in (("random.bin", random_bytes), ("aes.bin", encrypted)):
            doc = streams_json(self.write(name, data))
            self.assertFalse([s for s in doc["streams"] if s["status"] in ("verified", "truncated")], name)

    def test_real_compressed_files(self):
        # Debian's compressed documentation: one gzip member each (or more).
        docs = sorted(glob.glob("/usr/share/doc/*/*.gz"))
        for path in random.Random(1).sample(docs, min(25, len(docs))):
            with open(path, "rb") as f:
                data = f.read()
            doc = streams_json(path)
            self.assertTrue(doc["streams"], path)
            first = doc["streams"][0]
            plain = gzip.decompress(data)
            if first["length"] == len(data):
                self.assertEqual(first, stream(0, data, "gzip", "crc32", plain), path)
            else:
                self.assertEqual(sum(s["decoded_size"] for s in doc["streams"] if s["codec"] == "gzip"),
                                 len(plain), path)

    def decoded_size(self, codec, member):
        return len({"gzip": gzip.decompress, "xz": lzma.decompress, "bzip2": bz2.decompress,
                    "zstd": lambda m: tool(["zstd", "-d", "-q", "-c"], m)}[codec](member))

    def check_deb(self, path, inner=()):
        """Checks the streams found in the Debian package at `path`: each
        compressed member of its ar archive, and in an uncompressed tarball
        member the files named in `inner`, lie whole at their offsets as
        verified streams of their codec and decoded size. Returns how many
        streams were checked."""
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(data[:8], b"!<arch>\n", path)
        found = {s["offset"]: s for s in streams_json(path)["streams"]}
        codecs = {".gz": "gzip", ".xz": "xz", ".zst": "zstd", ".bz2": "bzip2"}
        checked = 0

        def expect(at, codec, member, what):
            s = found.get(at)
            self.assertIsNotNone(s, what)
            self.assertEqual((s["codec"], s["status"], s["length"]), (codec, "verified", len(member)), what)
            self.assertEqual(s["decoded_size"], self.decoded_size(codec, member), what)

        at = 8
        while at + 60 <= len(data):
            name = data[at:at + 16].strip().decode().rstrip("/")
            size = int(data[at + 48:at + 58])
            start = at + 60
            member = data[start:start + size]
            codec = codecs.get(os.path.splitext(name)[1])
            if codec:
                expect(start, codec, member, (path, name))
                checked += 1
            elif name.endswith(".tar") and inner:
                with tarfile.open(fileobj=io.BytesIO(member)) as tar:
                    for info in tar.getmembers():
                        if os.path.basename(info.name) not in inner:
                            continue
                        content = member[info.offset_data:info.offset_data + info.size]
                        expect(start + info.offset_data, codecs[os.path.splitext(info.name)[1]], content,
                               (path, name, info.name))
                        checked += 1
            at = start + size + (size & 1)
        return checked

    def test_streams_lying_verbatim_in_a_stream_are_listed_in_it(self):
        r = random.Random(61)
        member = gzip.compress(text(62, 20000), mtime=0)
        packed = bz2.compress(text(63, 15000))
        broken = bytearray(gzip.compress(text(64, 9000), mtime=0))
        broken[-8] ^= 1  # its CRC-32: no longer its own
        # zlib level 0 keeps its input in stored blocks; zstd keeps bytes it
        # cannot shrink in raw blocks.
        inner = zlib.compress(r.randbytes(700) + member + r.randbytes(300), 0)
        outer = zlib.compress(r.randbytes(1000) + inner + r.randbytes(500) + bytes(broken), 0)
        frame = tool(["zstd", "-q", "-1", "-c"], r.randbytes(3000) + packed + r.randbytes(2000))
        data = r.randbytes(1001) + outer + r.randbytes(777) + frame + r.randbytes(333)
        at = {name: data.find(piece) for name, piece in
              (("outer", outer), ("inner", inner), ("member", member), ("frame", frame), ("packed", packed))}
        self.assertTrue(all(offset > 0 for offset in at.values()), at)  # each lies there verbatim
        self.assertGreater(data.find(bytes(broken)), 0)
        path = self.write("verbatim.bin", data)
        doc = streams_json(path)
        listed = [(s["offset"], s["length"], s["codec"], s["status"], s.get("in")) for s in doc["streams"]]
        self.assertEqual(listed, [
            (at["outer"], len(outer), "zlib", "verified", None),
            (at["inner"], len(inner), "zlib", "verified", at["outer"]),
            (at["member"], len(member), "gzip", "verified", at["inner"]),
            (at["frame"], len(frame), "zstd", "verified", None),
            (at["packed"], len(packed), "bzip2", "verified", at["frame"])])
        self.check_summary(doc, len(data))
        self.assertEqual(doc["summary"]["bytes"], len(outer) + len(frame))
        # The same through a pipe; the console names the stream each lies in.
        status, out, _ = run("-json", "-f", "/dev/stdin", "-streams", stdin=data)
        self.assertEqual((status, json.loads(out)["streams"]), (0, doc["streams"]))
        _, out, _ = run("-f", path, "-streams")
        self.assertRegex(out.decode(), r"\n +%x +%x +%d  gzip +verified +20000 +%.2f  in %x\n" % (
            at["member"], at["member"] + len(member), len(member), 20000 / len(member), at["inner"]))
        # The map keeps the outer streams' regions whole.
        status, out, _ = run("-json", "-f", path, "-map", "1K")
        codecs = [(g["start"], g["end"], g["codec"]) for g in json.loads(out)["regions"] if g["codec"]]
        self.assertEqual(codecs, [(at["outer"], at["outer"] + len(outer), "zlib"),
                                  (at["frame"], at["frame"] + len(frame), "zstd")])
        # xz in xz in xz: LZMA2 keeps what it cannot shrink in uncompressed
        # chunks of up to 64 KiB. Each xz decoder holds its first block's
        # dictionary (and an index's room), not the whole shared bound, once
        # that block's header is read, so the inner ones are decoded too.
        core = tool(["xz", "-6", "-c"], text(65, 40000))
        middle = tool(["xz", "--format=xz", "-0", "-c"], r.randbytes(2000) + core + r.randbytes(1000))
        top = tool(["xz", "--format=xz", "-0", "-c"], r.randbytes(3000) + middle + r.randbytes(2000))
        data = r.randbytes(501) + top + r.randbytes(99)
        at = {"top": data.find(top), "middle": data.find(middle), "core": data.find(core)}
        self.assertTrue(all(offset > 0 for offset in at.values()), at)
        doc = streams_json(self.write("xz-in-xz.bin", data))
        listed = [(s["offset"], s["length"], s["codec"], s["status"], s.get("in")) for s in doc["streams"]]
        self.assertEqual(listed, [(at["top"], len(top), "xz", "verified", None),
                                  (at["middle"], len(middle), "xz", "verified", at["top"]),
                                  (at["core"], len(core), "xz", "verified", at["middle"])])
        status, out, _ = run("-json", "-f", "/dev/stdin", "-streams", stdin=data)
        self.assertEqual((status, json.loads(out)["streams"]), (0, doc["streams"]))

    def test_debian_packages(self):
        # Packages built here with dpkg-deb: an ar archive whose control and
        # data members are tarballs compressed with each of its compressors,
        # and one left uncompressed, in which the compressed files the
        # package holds (gzip, xz, zstd) lie whole.
        root = os.path.join(self.tmp.name, "package")
        doc = os.path.join(root, "usr", "share", "doc", "fixture")
        os.makedirs(os.path.join(root, "DEBIAN"))
        os.makedirs(doc)
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: fixture\nVersion: 1.0\nArchitecture: all\n"
                    "Maintainer: Nobody <nobody@example.org>\nDescription: streams in a package\n")
        inner = {"changelog.gz": gzip.compress(text(41, 30000), mtime=0),
                 "notes.xz": lzma.compress(text(42, 50000)),
                 "table.zst": tool(["zstd", "-q", "-c"], text(43, 70000))}
        for name, content in inner.items():
            with open(os.path.join(doc, name), "wb") as f:
                f.write(content)
        with open(os.path.join(doc, "noise.bin"), "wb") as f:
            f.write(random.Random(44).randbytes(20000))
        for compressor, expected in (("gzip", 2), ("xz", 2), ("zstd", 2), ("none", 3)):
            with self.subTest(compressor=compressor):
                deb = os.path.join(self.tmp.name, "fixture-%s.deb" % compressor)
                subprocess.run(["dpkg-deb", "--root-owner-group", "-Z" + compressor, "--build", root, deb],
                               capture_output=True, check=True)
                self.assertEqual(self.check_deb(deb, inner), expected)
        # The machine's own packages, where its cache holds some.
        debs = sorted(glob.glob("/var/cache/apt/archives/*.deb"))
        for path in random.Random(2).sample(debs, min(8, len(debs))):
            self.assertGreater(self.check_deb(path), 0, path)

    def test_names_and_errors(self):
        odd = self.write("odd\x1bname\x07.gz", gzip.compress(b"x" * 100, mtime=0))
        status, out, _ = run("-f", odd, "-streams")
        self.assertEqual(status, 0)
        self.assertIn(b"<" + os.fsencode(odd).replace(b"\x1b", b"\\x1b").replace(b"\x07", b"\\x07") + b">", out)
        status, out, _ = run("-json", "-f", "/nonexistent/x", "-streams")
        self.assertEqual(status, 1)
        self.assertEqual(json.loads(out)["error"]["code"], "cannot_open")
        status, out, _ = run("-f", "/nonexistent/x", "-streams")
        self.assertEqual(status, 1)
        # An empty file: no streams.
        doc = streams_json(self.write("empty", b""))
        self.assertEqual((doc["streams"], doc["size"], doc["summary"]["streams"]), ([], 0, 0))


if __name__ == "__main__":
    SKORVAN = sys.argv[1]
    with open(sys.argv[2]) as schema_file:
        SCHEMA = json.load(schema_file)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
