#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""skorvan -f FILE -streams -headerless on the codecs without a header: raw
deflate and LZMA-alone; and without -headerless, none of them.

Streams are made here by the encoders themselves: Python's zlib (raw, every
level and strategy), libdeflate-gzip (levels 1 to 12, its gzip header
taken off), 7-Zip (a zip member written with -mm=Deflate, its raw data taken
out), xz --format=lzma and the LZMA SDK's lzma_alone across lc/lp/pb and
dictionary sizes. They are planted at unaligned offsets in seeded random
filler and in machine code, and every field of every stream is known
without the program. Also: gzip and zlib streams whose magic bytes were
overwritten (proven by their trailers), a stored-only stream (not claimed),
one flipped bit, an empty zlib stream (listed `empty`, with or without
-headerless), the pipe, random and AES-CTR bytes. Without -headerless, -streams
and -map list no raw deflate or LZMA-alone stream, and the same headed ones.

Usage: headerless_streams_test.py SKORVAN SCHEMA
"""
import gzip
import json
import lzma
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import jsonschema

SKORVAN = None
SCHEMA = None


def run(*words, stdin=None):
    proc = subprocess.run([SKORVAN, *words], input=stdin, capture_output=True, check=False)
    return proc.returncode, proc.stdout, proc.stderr


def streams_of(path, stdin=None, headerless=True):
    words = ["-json", "-f", path, "-streams"] + (["-headerless"] if headerless else [])
    status, out, err = run(*words, stdin=stdin)
    assert status == 0, err
    doc = json.loads(out)
    jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
    # The document says whether the search for them ran.
    assert doc["headerless_search"] is headerless, doc
    return doc["streams"]


def text(seed, size):
    """Compressible bytes: words drawn from a small vocabulary."""
    r = random.Random(seed)
    words = [bytes(r.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(r.randrange(2, 9)))
             for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        out += r.choice(words) + (b"\n" if r.random() < 0.1 else b" ")
    return bytes(out[:size])


def raw_deflate(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def tool(argv, data=None, cwd=None):
    return subprocess.run(argv, input=data, capture_output=True, check=True, cwd=cwd).stdout


def gzip_body(member):
    """The raw deflate data of a gzip member with a 10-byte header."""
    assert member[:4] == b"\x1f\x8b\x08\x00", member[:4]
    return member[10:-8]


def expected(offset, data, codec, plain, check="none", status=None):
    return {"offset": offset, "length": len(data), "codec": codec, "check": check,
            "status": status or ("unchecked" if check == "none" else "verified"),
            "decoded_size": len(plain)}


def machine_code(size, seed):
    """Bytes of a shared library of the machine, from a seeded offset."""
    path = "/usr/lib/x86_64-linux-gnu/libc.so.6"
    with open(path, "rb") as f:
        blob = f.read()
    at = random.Random(seed).randrange(0x28000, len(blob) // 2)
    return blob[at:at + size]


class Planted:
    """Streams laid between pieces of filler, each piece of unaligned length."""

    def __init__(self, streams, seed, filler="random"):
        r = random.Random(seed)
        self.data = bytearray()
        self.expected = []
        pieces = 0

        def fill():
            nonlocal pieces
            n = r.randrange(300, 3000) | 1
            pieces += 1
            if filler == "random":
                self.data.extend(r.randbytes(n))
            else:
                self.data.extend(machine_code(n, seed * 1000 + pieces))

        for data, codec, plain, check, skip in streams:
            fill()
            self.expected.append(expected(len(self.data) + skip, data[skip:], codec, plain, check))
            self.data.extend(data)
        fill()


class HeaderlessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.plain = text(7, 40000)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, name, data):
        p = os.path.join(self.tmp.name, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def check_planted(self, streams, seed, filler="random"):
        planted = Planted(streams, seed, filler)
        p = self.path(f"planted-{seed}-{filler}.bin", planted.data)
        found = streams_of(p)
        self.assertEqual(found, planted.expected)
        # Through a pipe, in whatever pieces it comes: the same list.
        self.assertEqual(streams_of("/dev/stdin", stdin=bytes(planted.data)), planted.expected)

    def zlib_streams(self):
        strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE]
        out = []
        for level in range(1, 10):
            for strategy in strategies:
                plain = self.plain[: 5000 + 997 * level + 311 * strategy]
                out.append((raw_deflate(plain, level, strategy), "deflate", plain, "none", 0))
        return out

    def test_zlib_raw_deflate_every_level_and_strategy(self):
        streams = self.zlib_streams()
        self.check_planted(streams, 1)
        self.check_planted(streams[::3], 2, filler="code")

    def test_libdeflate_and_7zip(self):
        streams = []
        for level in range(1, 13):
            plain = self.plain[: 6000 + 1301 * level]
            member = tool(["libdeflate-gzip", f"-{level}", "-c"], plain)
            streams.append((gzip_body(member), "deflate", plain, "none", 0))
        src = self.path("in.txt", self.plain)
        archive = os.path.join(self.tmp.name, "in.zip")
        tool(["7z", "a", "-tzip", "-mm=Deflate", archive, src])
        with open(archive, "rb") as f:
            z = f.read()
        method, size = struct.unpack_from("<H", z, 8)[0], struct.unpack_from("<I", z, 18)[0]
        self.assertEqual(method, 8)
        name, extra = struct.unpack_from("<HH", z, 26)
        body = z[30 + name + extra:30 + name + extra + size]
        streams.append((body, "deflate", self.plain, "none", 0))
        self.check_planted(streams, 3)
        self.check_planted(streams, 4, filler="code")

    def test_lzma_alone_from_xz_and_the_sdk(self):
        streams = []
        r = random.Random(5)
        dictionaries = ["4KiB", "6KiB", "64KiB", "96KiB", "1MiB", "1536KiB", "8MiB", "12MiB", "32MiB", "64MiB"]
        settings = [(0, 0, 0), (3, 0, 2), (4, 0, 0), (0, 4, 4), (1, 3, 1), (2, 2, 3)]
        for i, dictionary in enumerate(dictionaries):
            lc, lp, pb = settings[i % len(settings)]
            plain = self.plain[: 5000 + r.randrange(20000)]
            data = tool(["xz", "--format=lzma", f"--lzma1=dict={dictionary},lc={lc},lp={lp},pb={pb}", "-c"], plain)
            streams.append((data, "lzma", plain, "none", 0))
        src = self.path("sdk.txt", self.plain)
        for i, d in enumerate([12, 16, 20, 23, 25]):
            lc, lp, pb = settings[(i + 1) % len(settings)]
            out = os.path.join(self.tmp.name, f"sdk-{d}.lzma")
            tool(["lzma_alone", "e", src, out, f"-d{d}", f"-lc{lc}", f"-lp{lp}", f"-pb{pb}"])
            with open(out, "rb") as f:
                streams.append((f.read(), "lzma", self.plain, "none", 0))
        # With the end marker as well as the size.
        out = os.path.join(self.tmp.name, "sdk-eos.lzma")
        tool(["lzma_alone", "e", src, out, "-eos"])
        with open(out, "rb") as f:
            streams.append((f.read(), "lzma", self.plain, "none", 0))
        self.check_planted(streams, 6)
        self.check_planted(streams[::2], 7, filler="code")

    def test_gzip_and_zlib_with_overwritten_magic_are_proven_by_their_trailers(self):
        plain = self.plain[:23456]
        z = bytearray(zlib.compress(plain, 6))
        z[0:2] = b"\x00\x00"
        g = bytearray(gzip.compress(plain, mtime=0))
        g[0:3] = b"\x00\x00\x00"
        self.check_planted([(bytes(z), "deflate", plain, "adler32", 2),
                            (bytes(g), "deflate", plain, "crc32", 10)], 8)

    def test_the_deflate_data_of_a_gzip_or_zlib_whose_check_fails_is_not_claimed(self):
        # Their deflate data is theirs, however the input's reads cut them
        # (a documented gap, the same from a file and from a pipe).
        plain = self.plain[:20000]
        g = bytearray(gzip.compress(plain, mtime=0))
        g[-8] ^= 1  # its CRC-32
        z = bytearray(zlib.compress(plain, 6))
        z[-1] ^= 1  # its Adler-32
        r = random.Random(12)
        data = r.randbytes(1001) + bytes(g) + r.randbytes(999) + bytes(z) + r.randbytes(555)
        self.assertEqual(streams_of(self.path("failed-checks.bin", data)), [])
        self.assertEqual(streams_of("/dev/stdin", stdin=data), [])

    def test_stored_only_deflate_is_not_claimed(self):
        plain = self.plain[:30000]
        stored = raw_deflate(plain, 0)
        p = self.path("stored.bin", random.Random(9).randbytes(1001) + stored + random.Random(10).randbytes(999))
        self.assertEqual(streams_of(p), [])

    def test_a_flipped_bit_never_claims_more_than_the_intact_prefix(self):
        plain = self.plain[:30000]
        cases = [(raw_deflate(plain, 6), "deflate", lambda: zlib.decompressobj(-15)),
                 (tool(["xz", "--format=lzma", "-c"], plain), "lzma",
                  lambda: lzma.LZMADecompressor(lzma.FORMAT_ALONE))]
        for data, codec, decoder in cases:
            for at in (len(data) // 3, len(data) // 2, len(data) - 20):
                broken = bytearray(data)
                broken[at] ^= 0x10
                # What the codec's own decoder gives before it fails.
                d, prefix = decoder(), 0
                try:
                    for i in range(len(broken)):
                        prefix += len(d.decompress(bytes(broken[i:i + 1])))
                except (zlib.error, lzma.LZMAError):
                    pass
                head = random.Random(at).randbytes(777)
                p = self.path(f"flipped-{codec}.bin", head + bytes(broken) + random.Random(at + 1).randbytes(555))
                for s in streams_of(p):
                    self.assertNotEqual(s["status"], "verified", s)
                    if s["offset"] == len(head) and s["decoded_size"] is not None:
                        self.assertLessEqual(s["decoded_size"], prefix, (codec, at, s))

    def test_an_empty_stream_is_listed_empty_and_is_no_region(self):
        empty = bytes.fromhex("78da030000000001")
        data = random.Random(11).randbytes(5000) + empty + random.Random(12).randbytes(5000)
        p = self.path("empty.bin", data)
        for headerless in (True, False):
            self.assertEqual(streams_of(p, headerless=headerless),
                             [{"offset": 5000, "length": 8, "codec": "zlib", "check": "adler32",
                               "status": "empty", "decoded_size": 0}], headerless)
        for words in (["-map", "1K"], ["-map", "1K", "-headerless"]):
            status, out, err = run("-json", "-f", p, *words)
            self.assertEqual(status, 0, err)
            self.assertTrue(all(r["codec"] is None for r in json.loads(out)["regions"]), words)

    def test_without_the_word_no_headerless_stream_and_the_same_headed_ones(self):
        plain = self.plain
        lz = tool(["xz", "--format=lzma", "-c"], plain[:21000])
        streams = [(raw_deflate(plain[:17000], 6), "deflate", plain[:17000], "none", 0),
                   (gzip.compress(plain[:15000], mtime=0), "gzip", plain[:15000], "crc32", 0),
                   (lz, "lzma", plain[:21000], "none", 0),
                   (zlib.compress(plain[:19000], 9), "zlib", plain[:19000], "adler32", 0),
                   (tool(["xz", "-c"], plain[:13000]), "xz", plain[:13000], "crc64", 0)]
        for filler, seed in (("random", 14), ("code", 15)):
            planted = Planted(streams, seed, filler)
            p = self.path(f"both-{filler}.bin", planted.data)
            self.assertEqual(streams_of(p), planted.expected, filler)
            headed = [s for s in planted.expected if s["codec"] not in ("deflate", "lzma")]
            self.assertEqual(len(headed), 3)
            self.assertEqual(streams_of(p, headerless=False), headed, filler)
            self.assertEqual(streams_of("/dev/stdin", stdin=bytes(planted.data), headerless=False), headed)
            # The map cuts its regions at the headerless streams only with the word.
            for words, codecs in ((["-map", "1K"], {"gzip", "zlib", "xz"}),
                                  (["-map", "-headerless", "1K"], {"gzip", "zlib", "xz", "deflate", "lzma"})):
                status, out, err = run("-json", "-f", p, *words)
                self.assertEqual(status, 0, err)
                doc = json.loads(out)
                jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
                self.assertIs(doc["headerless_search"], "-headerless" in words)
                found = {r["codec"] for r in doc["regions"]} - {None}
                self.assertEqual(found, codecs, (filler, words))

    def test_console_lines_keep_their_columns(self):
        """Every codec's line has its fields at the same columns, deflate's too."""
        plain = self.plain
        streams = [(raw_deflate(plain[:17000], 6), "deflate", plain[:17000], "none", 0),
                   (tool(["xz", "--format=lzma", "-c"], plain[:21000]), "lzma", plain[:21000], "none", 0),
                   (zlib.compress(plain[:19000], 9), "zlib", plain[:19000], "adler32", 0),
                   (tool(["xz", "-c"], plain[:13000]), "xz", plain[:13000], "crc64", 0)]
        planted = Planted(streams, 16)
        p = self.path("console.bin", planted.data)
        status, out, err = run("-f", p, "-streams", "-headerless")
        self.assertEqual(status, 0, err)
        lines = out.decode().split("\n")
        head = lines.index("        offset          end       length  codec   status         decoded   ratio")
        rows = lines[head + 1:head + 1 + len(planted.expected)]
        self.assertEqual(rows, ["%14x %12x %12d  %-7s %-9s %12d %7.2f" % (
            s["offset"], s["offset"] + s["length"], s["length"], s["codec"], s["status"], s["decoded_size"],
            s["decoded_size"] / s["length"]) for s in planted.expected])
        self.assertEqual(lines[head + 1 + len(planted.expected)], "")

    def test_random_and_encrypted_bytes_make_no_claim(self):
        r = random.Random(13)
        rand = r.randbytes(16 << 20)
        aes = tool(["openssl", "enc", "-aes-256-ctr", "-K", "00" * 32, "-iv", "00" * 16],
                   bytes(16 << 20))
        for name, data in (("random", rand), ("aes", aes)):
            self.assertEqual(streams_of(self.path(name, data)), [], name)


if __name__ == "__main__":
    SKORVAN, SCHEMA = sys.argv[1], json.load(open(sys.argv[2]))
    del sys.argv[1:3]
    unittest.main(verbosity=2)
