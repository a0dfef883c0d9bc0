#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The containers of skorvan -f FILE -streams, end to end.

Every container is made here by its format's own tool (mkimage, mksquashfs,
cpio, tar, ubinize, mkfs.jffs2, img2simg, mkbootimg), or, for TRX (which no
Debian tool makes) and PNG, from the format's layout with Python's zlib.
Each is planted at an odd offset in seeded random filler and must be found
with its exact offset, length, format, checks and status (and the entropy
map must cut its regions at its leading header, class structure); its extent is
read from the tool's own account where it gives one (`tar -tR`,
`unsquashfs -s`) or from the layout. One flipped payload byte must give
`damaged` naming the failed check; one flipped header byte that a check or
a structural test covers must remove the claim. Random bytes, AES-256-CTR
output, machine code and files of each magic repeated must give no claim;
claims on the machine's own files must be accepted by the formats' tools.

Usage: containers_test.py SKORVAN SCHEMA
"""
import glob
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import jsonschema

SKORVAN = None
SCHEMA = None


def streams_json(path, stdin=None):
    argv = [SKORVAN, "-json", "-f", path if stdin is None else "/dev/stdin", "-streams"]
    proc = subprocess.run(argv, input=stdin, capture_output=True, check=False)
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(proc.stdout)
    jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
    return doc


def map_json(path, stdin=None):
    """skorvan -json -map at 1 KiB blocks, of a file or through a pipe."""
    argv = [SKORVAN, "-json", "-f", path if stdin is None else "/dev/stdin", "-map", "1K"]
    proc = subprocess.run(argv, input=stdin, capture_output=True, check=False)
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(proc.stdout)
    jsonschema.validate(doc, SCHEMA, cls=jsonschema.Draft202012Validator)
    return doc


def header_length(name, image):
    """A container's leading header by its format's layout: what the map
    gives the class structure."""
    kind = name.split("-")[0]
    if kind == "cpio":
        namesize = int(image[94:102], 16)
        return (110 + namesize + 3) // 4 * 4
    if kind == "android_boot":
        return {"v0": 1632, "v1": 1648, "v2": 1660}[name.split("-")[1]]
    return {"uimage": 64, "trx": 28, "tar": 512, "squashfs": 96, "ubi": 64, "jffs2": 12,
            "android_sparse": 28, "png": 33}[kind]


def run(argv, cwd=None, data=None):
    return subprocess.run(argv, cwd=cwd, input=data, capture_output=True, check=True).stdout


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


class Fixtures:
    """Containers made by their tools in a scratch folder, once."""

    def __init__(self, folder):
        self.dir = folder
        r = random.Random(7)
        self.root = os.path.join(folder, "root")
        os.makedirs(os.path.join(self.root, "sub"))
        self.put("root/readme.txt", b"".join(b"line %d of a text file\n" % i for i in range(900)))
        self.put("root/sub/noise.bin", r.randbytes(5000))
        with open("/usr/bin/ls", "rb") as f:
            self.put("root/sub/code.bin", f.read(30000))
        self.put("root/packed.gz", run(["gzip", "-9", "-n", "-c", os.path.join(self.root, "readme.txt")]))

    def put(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def uimage(self, compression):
        payload = {"none": "root/sub/code.bin", "gzip": "root/packed.gz"}[compression]
        run(["mkimage", "-A", "arm", "-O", "linux", "-T", "kernel", "-C", compression, "-a", "0x8000",
             "-e", "0x8000", "-n", "fixture", "-d", os.path.join(self.dir, payload),
             os.path.join(self.dir, "u.img")])
        return self.read("u.img")

    def trx(self):
        body = struct.pack("<HH3I", 0, 1, 28, 1028, 0) + random.Random(8).randbytes(3000)
        crc = zlib.crc32(body) ^ 0xFFFFFFFF  # the kernel's register form: no final complement
        return b"HDR0" + struct.pack("<II", 12 + len(body), crc) + body

    def tar(self, form):
        out = os.path.join(self.dir, "t.tar")
        run(["tar", "--format=" + form, "-C", self.root, "-cf", out, "."])
        return self.read("t.tar")

    def cpio(self, form):
        names = "\n".join(sorted(p for p in os.listdir(self.root))) + "\n"
        return run(["cpio", "-o", "--quiet", "-H", form], cwd=self.root, data=names.encode())

    def squashfs(self, compressor):
        out = os.path.join(self.dir, "sq.img")
        run(["mksquashfs", self.root, out, "-comp", compressor, "-noappend", "-quiet", "-no-progress"])
        return self.read("sq.img")

    def ubi(self):
        sq = self.put("vol.sq", self.squashfs("xz"))
        kern = self.put("kern.img", self.uimage("gzip"))
        ini = self.put("ubi.ini", ("[rootfs]\nmode=ubi\nimage=%s\nvol_id=0\nvol_type=dynamic\nvol_name=rootfs\n"
                                   "[kern]\nmode=ubi\nimage=%s\nvol_id=1\nvol_type=static\nvol_name=kern\n"
                                   % (sq, kern)).encode())
        out = os.path.join(self.dir, "ubi.img")
        run(["ubinize", "-o", out, "-p", "128KiB", "-m", "2048", "-s", "512", ini])
        return self.read("ubi.img")

    def jffs2(self):
        out = os.path.join(self.dir, "j.img")
        run(["mkfs.jffs2", "-l", "-r", self.root, "-o", out, "-e", "64KiB"])
        return self.read("j.img")

    def sparse(self):
        raw = bytearray(300 * 4096)
        raw[:30000] = self.read("root/sub/code.bin")
        raw[700000:704096] = b"\x5a" * 4096
        self.put("raw.img", bytes(raw))
        run(["img2simg", os.path.join(self.dir, "raw.img"), os.path.join(self.dir, "s.img")])
        return self.read("s.img")

    def boot(self, version):
        out = os.path.join(self.dir, "boot.img")
        argv = ["mkbootimg", "--kernel", os.path.join(self.root, "sub/code.bin"),
                "--ramdisk", os.path.join(self.root, "packed.gz"), "--header_version", str(version), "-o", out]
        # (Debian's mkbootimg 29 fails on --recovery_dtbo: v1 images here have none.)
        if version == 2:
            argv += ["--dtb", os.path.join(self.root, "sub/noise.bin")]
        run(argv)
        return self.read("boot.img")

    def png(self, trailer=b""):
        w, h = 40, 30
        r = random.Random(9)
        rows = b"".join(b"\0" + bytes(r.randrange(0, 8) * 30 for _ in range(w * 3)) for _ in range(h))
        data = zlib.compress(rows, 9)
        idats = b"".join(png_chunk(b"IDAT", data[i:i + 300]) for i in range(0, len(data), 300))
        return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                png_chunk(b"tEXt", b"Comment\0fixture") + idats + png_chunk(b"IEND", b"") + trailer)


def tar_length(path):
    """The archive's extent by tar's own account: to its two blocks of zeros."""
    listing = run(["tar", "-tvR", "-f", path]).decode()
    last = re.findall(r"^block (\d+): \*\* Block of NULs \*\*", listing, re.M)
    return (int(last[-1]) + 2) * 512


def squashfs_length(path):
    info = run(["unsquashfs", "-s", path]).decode()
    return int(re.search(r"Filesystem size (\d+) bytes", info).group(1))


def jffs2_length(image):
    """The end of the last node, walking the nodes by their magic and length."""
    at, end = 0, 0
    while at + 12 <= len(image):
        magic, _, totlen = struct.unpack_from("<HHI", image, at)
        if magic == 0x1985:
            end = at + totlen
            at = (end + 3) & ~3
        elif image[at:at + 4] == b"\xff\xff\xff\xff":
            at += 4
        else:
            break
    return end


class ContainersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.fx = Fixtures(cls.tmp.name)
        cls.cases = cls.make_cases()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @classmethod
    def make_cases(cls):
        """(name, bytes, length, checks, status, payload flip, failed check, header flip, inside at least)."""
        fx = cls.fx
        cases = []
        for compression, inside in (("none", 0), ("gzip", 1)):
            image = fx.uimage(compression)
            cases.append(("uimage-" + compression, image, len(image), {"header_crc": "ok", "data_crc": "ok"},
                          "verified", 64 + 100, "data_crc", 40, inside))
        trx = fx.trx()
        cases.append(("trx", trx, len(trx), {"crc32": "ok"}, "verified", 2000, "crc32", 14, 0))
        for form in ("ustar", "gnu"):
            image = fx.tar(form)
            cases.append(("tar-" + form, image, tar_length(os.path.join(fx.dir, "t.tar")),
                          {"header_checksum": "ok"}, "verified", None, None, 3, 1))
        image = fx.cpio("crc")
        trailer = image.rfind(b"070702")
        cases.append(("cpio-crc", image, trailer + 124, {"data_sum": "ok"}, "verified", 300, "data_sum", 9, 1))
        image = fx.cpio("newc")
        trailer = image.rfind(b"070701")
        cases.append(("cpio-newc", image, trailer + 124, {"data_sum": "not_present"}, "unchecked", None, None, 9, 1))
        for compressor, inside in (("gzip", 2), ("xz", 1), ("lz4", 0), ("zstd", 1)):
            image = fx.squashfs(compressor)
            cases.append(("squashfs-" + compressor, image, squashfs_length(os.path.join(fx.dir, "sq.img")), {},
                          "unchecked", None, None, 28, inside))
        image = fx.ubi()
        cases.append(("ubi", image, len(image),
                      {"ec_header_crc": "ok", "vid_header_crc": "ok", "data_crc": "ok"}, "verified",
                      # a byte of the static volume's data (the second volume's first eraseblock)
                      image.find(b"\x27\x05\x19\x56") + 200, "data_crc", 10, 2))
        image = fx.jffs2()
        cases.append(("jffs2", image, jffs2_length(image),
                      {"node_header_crc": "ok", "node_crc": "ok", "data_crc": "ok"}, "verified",
                      len(image) // 2, None, 2, 0))
        image = fx.sparse()
        cases.append(("android_sparse", image, len(image), {"crc32": "not_present"}, "unchecked",
                      None, None, 4, 0))
        for version in (0, 1, 2):
            image = fx.boot(version)
            cases.append(("android_boot-v%d" % version, image, len(image), {"sha1_id": "ok"}, "verified",
                          4096 + 500, "sha1_id", 37, 1))
        image = fx.png()
        cases.append(("png", image, len(image), {"chunk_crc": "ok", "idat_adler32": "ok", "iend": "ok"},
                      "verified", 33 + 27 + 40, "chunk_crc", 20, 0))
        return cases

    def plant(self, name, pieces, seed=1):
        """Pieces at odd offsets between random filler; their offsets."""
        r = random.Random(seed)
        data, offsets = bytearray(r.randbytes(1001)), []
        for piece in pieces:
            offsets.append(len(data))
            data += piece
            data += r.randbytes(r.randrange(1000, 3000) | 1)
        return self.fx.put(name, bytes(data)), offsets

    def containers_at(self, doc, offset):
        return [c for c in doc["containers"] if c["offset"] == offset]

    def test_each_container_is_found_whole(self):
        for name, image, length, checks, status, _, _, _, inside in self.cases:
            with self.subTest(container=name):
                path, (offset,) = self.plant(name + ".bin", [image])
                doc = streams_json(path)
                found = self.containers_at(doc, offset)
                self.assertEqual(len(found), 1, doc["containers"])
                c = found[0]
                self.assertEqual((c["format"], c["length"], c["checks"], c["status"]),
                                 (name.split("-")[0], length, checks, status))
                # Every listed stream that lies inside it is named by its
                # offset, in it or in a container it holds.
                held = [s["offset"] for s in doc["streams"] if offset <= s["offset"] < offset + length]
                nested = [o for k in doc["containers"] for o in k["inside"]]
                self.assertTrue(all(o in nested for o in held), (held, nested))
                self.assertGreaterEqual(len(c["inside"]), inside)
                # Nothing else is claimed in the filler.
                outside = [k for k in doc["containers"] if k["offset"] < offset or k["offset"] >= offset + length]
                self.assertEqual(outside, [])

    def test_a_flipped_payload_byte_is_damaged(self):
        for name, image, length, checks, _, payload, failed, _, _ in self.cases:
            if payload is None:
                continue
            with self.subTest(container=name):
                flipped = bytearray(image)
                flipped[payload] ^= 0x10
                path, (offset,) = self.plant(name + "-payload.bin", [bytes(flipped)])
                c = self.containers_at(streams_json(path), offset)
                self.assertEqual(len(c), 1)
                self.assertEqual(c[0]["status"], "damaged")
                if failed:
                    self.assertEqual(c[0]["checks"][failed], "failed")
                else:
                    self.assertIn("failed", c[0]["checks"].values())

    def test_a_flipped_header_byte_removes_the_claim(self):
        for name, image, _, _, _, _, _, header, _ in self.cases:
            with self.subTest(container=name):
                flipped = bytearray(image)
                flipped[header] ^= 0x41
                path, (offset,) = self.plant(name + "-header.bin", [bytes(flipped)])
                self.assertEqual(self.containers_at(streams_json(path), offset), [])

    def test_all_together_and_through_a_pipe(self):
        images = [case[1] for case in self.cases]
        path, offsets = self.plant("composite.bin", images, seed=3)
        doc = streams_json(path)
        for case, offset in zip(self.cases, offsets):
            with self.subTest(container=case[0]):
                c = self.containers_at(doc, offset)
                self.assertEqual([(k["length"], k["status"]) for k in c], [(case[2], case[4])])
        with open(path, "rb") as f:
            self.assertEqual(streams_json(path, stdin=f.read())["containers"], doc["containers"])
        # The console lists them after the streams' totals.
        out = subprocess.run([SKORVAN, "-f", path, "-streams"], capture_output=True, check=True).stdout.decode()
        self.assertIn("      - Containers: %d (" % len(doc["containers"]), out)
        self.assertEqual(out.count(" verified\n") + out.count(" unchecked\n"), len(doc["containers"]))

    def test_the_map_cuts_each_header_as_a_structure_region(self):
        images = [case[1] for case in self.cases]
        path, offsets = self.plant("map-composite.bin", images, seed=5)
        with open(path, "rb") as f:
            data = f.read()
        doc = map_json(path)
        regions = doc["regions"]
        self.assertEqual([r["start"] for r in regions[1:]], [r["end"] for r in regions[:-1]])
        self.assertEqual((regions[0]["start"], regions[-1]["end"]), (0, len(data)))
        structure = {(r["start"], r["end"]): r["container"] for r in regions if r["class"] == "structure"}
        for (name, image, *_), offset in zip(self.cases, offsets):
            with self.subTest(container=name):
                extent = (offset, offset + header_length(name, image))
                self.assertEqual(structure.get(extent), name.split("-")[0])
        # A stream right after a header keeps its own region.
        uimage = offsets[[c[0] for c in self.cases].index("uimage-gzip")]
        self.assertIn((uimage + 64, "gzip"), [(r["start"], r["codec"]) for r in regions])
        # Every structure region is a listed container's header (the U-Boot
        # image in the UBI volume too), and is counted in the bytes per class.
        listed = {c["offset"]: c["format"] for c in streams_json(path)["containers"]}
        self.assertEqual({start: f for (start, _), f in structure.items()}, listed)
        self.assertEqual(doc["summary"]["structure"], sum(end - start for start, end in structure))
        # Through a pipe: the same regions, extents and classes.
        key = [(r["start"], r["end"], r["class"], r["codec"], r.get("container")) for r in regions]
        piped = map_json(None, stdin=data)["regions"]
        self.assertEqual([(r["start"], r["end"], r["class"], r["codec"], r.get("container")) for r in piped], key)
        # The console names the format beside the class.
        out = subprocess.run([SKORVAN, "-f", path, "-map", "1K"], capture_output=True, check=True).stdout.decode()
        self.assertEqual(out.count(" structure (tar)\n"), 2)
        self.assertRegex(out, r"\n +structure +%d " % doc["summary"]["structure"])

    def test_the_map_without_a_claim_has_no_structure(self):
        fx = self.fx
        image = fx.uimage("none")
        flipped = bytearray(image)
        flipped[40] ^= 0x41  # under the header's CRC: no claim
        damaged = bytearray(image)
        damaged[500] ^= 0x41  # under the data's CRC: damaged, still a header
        # A U-Boot image in a zlib stream's stored block is listed (its own
        # checks cover it whole) but its header stays in the stream's region.
        stored = zlib.compress(image, 0)
        path, (bad, hurt, outer) = self.plant("map-claims.bin", [bytes(flipped), bytes(damaged), stored], seed=6)
        listed = {c["offset"]: (c["status"], c.get("in")) for c in streams_json(path)["containers"]}
        # After the zlib header and the stored block's, 2 + 5 bytes; named
        # with the stream it lies in.
        self.assertEqual(listed, {hurt: ("damaged", None), outer + 7: ("verified", outer)})
        doc = map_json(path)
        structure = [(r["start"], r["end"]) for r in doc["regions"] if r["class"] == "structure"]
        self.assertEqual(structure, [(hurt, hurt + 64)])
        self.assertIn((outer, outer + len(stored), "zlib"),
                      [(r["start"], r["end"], r["codec"]) for r in doc["regions"]])
        # Random bytes alone: the bytes per class read as they always have.
        doc = map_json(fx.put("map-random.bin", random.Random(11).randbytes(50000)))
        self.assertNotIn("structure", doc["summary"])
        self.assertFalse(any("container" in r for r in doc["regions"]))

    def test_later_members_that_fail_their_checks(self):
        fx = self.fx
        # tar: the second member's header changed: the archive ends before it.
        image = bytearray(fx.tar("ustar"))
        second = image.find(b"ustar", 600) - 257
        image[second + 5] ^= 1
        path, (offset,) = self.plant("tar-second.bin", [bytes(image)])
        c = self.containers_at(streams_json(path), offset)
        self.assertEqual((c[0]["status"], c[0]["checks"]["header_checksum"]), ("damaged", "failed"))
        self.assertEqual(c[0]["length"] % 512, 0)
        self.assertLess(c[0]["length"], second + 1)
        # UBI: a volume-identifier header of the second eraseblock changed.
        image = bytearray(fx.ubi())
        image[image.find(b"UBI!", 128 * 1024) + 20] ^= 1
        path, (offset,) = self.plant("ubi-vid.bin", [bytes(image)])
        c = self.containers_at(streams_json(path), offset)
        self.assertEqual((c[0]["status"], c[0]["checks"]["vid_header_crc"], c[0]["length"]),
                         ("damaged", "failed", len(image)))

    def test_a_header_claiming_more_than_the_input_is_truncated(self):
        image = self.fx.uimage("none")
        path = self.fx.put("cut.bin", b"\x01\x02\x03" + image[:5000])
        c = streams_json(path)["containers"]
        self.assertEqual([(k["offset"], k["length"], k["status"]) for k in c], [(3, 5000, "truncated")])
        self.assertEqual(c[0]["checks"], {"header_crc": "ok", "data_crc": "not_present"})

    def test_a_container_in_a_streams_stored_chunks_is_not_claimed_unchecked(self):
        # PNGs of stored (incompressible) image data inside an xz stream:
        # LZMA2 keeps them verbatim in chunks of at most 64 KiB, each after
        # a 3-byte chunk header, so the large one's bytes are cut by chunk
        # headers and its chunk CRCs fail there. The xz stream is whole:
        # the PNG is not a damaged one.
        def png(n, seed):
            data = zlib.compress(random.Random(seed).randbytes(n), 0)
            return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", n // 100, 100, 8, 0, 0, 0, 0)) +
                    png_chunk(b"IDAT", data) + png_chunk(b"IEND", b""))
        import lzma
        packed = lzma.compress(png(300000, 1) + png(3000, 2), check=lzma.CHECK_CRC32)
        self.assertEqual(packed.count(b"\x89PNG\r\n\x1a\n"), 2)
        path = self.fx.put("in-xz.bin", random.Random(3).randbytes(1001) + packed)
        doc = streams_json(path)
        self.assertEqual([(s["offset"], s["status"]) for s in doc["streams"]], [(1001, "verified")])
        self.assertEqual(doc["containers"], [])
        # A tar of one incompressible member in an xz stream: its header is
        # there verbatim, its data cut by chunk headers that no tar check
        # covers. Not listed: its extent would run over them.
        member = self.fx.put("noise-member", random.Random(4).randbytes(200000))
        archive = run(["tar", "--format=ustar", "-C", self.fx.dir, "-cf", "-", "noise-member"])
        packed = lzma.compress(archive, check=lzma.CHECK_CRC64)
        self.assertIn(b"ustar\x0000", packed)
        doc = streams_json(self.fx.put("tar-in-xz.bin", random.Random(5).randbytes(777) + packed))
        self.assertEqual(([s["status"] for s in doc["streams"]], doc["containers"]), (["verified"], []))
        os.remove(member)

    def test_a_sparse_image_with_a_crc_chunk(self):
        # img2simg writes no CRC chunk: this image is built from the layout
        # (raw, fill, don't care, then CRC-32 of the expanded blocks),
        # and simg2img, the format's own reader, must expand it to the image.
        block, r = 4096, random.Random(12)
        raw = r.randbytes(2 * block)
        image = raw + b"\x11\x22\x33\x44" * (3 * block // 4) + bytes(5 * block)
        chunks = [struct.pack("<HHII", 0xCAC1, 0, 2, 12 + len(raw)) + raw,
                  struct.pack("<HHII", 0xCAC2, 0, 3, 16) + b"\x11\x22\x33\x44",
                  struct.pack("<HHII", 0xCAC3, 0, 5, 12),
                  struct.pack("<HHII", 0xCAC4, 0, 0, 16) + struct.pack("<I", zlib.crc32(image))]
        sparse = struct.pack("<IHHHHIIII", 0xED26FF3A, 1, 0, 28, 12, block, 10, len(chunks), 0) + b"".join(chunks)
        simg = self.fx.put("crc.simg", sparse)
        run(["simg2img", simg, os.path.join(self.fx.dir, "crc.raw")])
        self.assertEqual(self.fx.read("crc.raw"), image)
        for flip, status, crc in ((None, "verified", "ok"), (28 + 12 + 100, "damaged", "failed")):
            data = bytearray(sparse)
            if flip:
                data[flip] ^= 1
            path, (offset,) = self.plant("crc-sparse.bin", [bytes(data)])
            c = self.containers_at(streams_json(path), offset)
            self.assertEqual([(k["length"], k["status"], k["checks"]) for k in c],
                             [(len(sparse), status, {"crc32": crc})])

    def test_png_overlay(self):
        image = self.fx.png()
        path = self.fx.put("overlay.png", self.fx.png(trailer=b"a hidden payload" * 10))
        c = streams_json(path)["containers"]
        self.assertEqual([(k["offset"], k["length"], k["status"], k["overlay"]) for k in c],
                         [(0, len(image), "verified", 160)])

    def test_no_claim_in_random_encrypted_or_code_bytes(self):
        size = 8 << 20
        random_path = self.fx.put("random.bin", random.Random(11).randbytes(size))
        aes_path = os.path.join(self.fx.dir, "aes.bin")
        with open("/dev/zero", "rb") as zero:
            subprocess.run(["openssl", "enc", "-aes-256-ctr", "-nosalt", "-K", "11" * 32, "-iv", "22" * 16,
                            "-out", aes_path], input=zero.read(size), check=True)
        code = bytearray()
        for binary in sorted(glob.glob("/usr/bin/*")):
            if len(code) >= size:
                break
            if os.path.isfile(binary) and not os.path.islink(binary):
                with open(binary, "rb") as f:
                    head = f.read(4)
                    if head == b"\x7fELF":
                        code += head + f.read()
        code_path = self.fx.put("code.bin", bytes(code[:size]))
        for path in (random_path, aes_path, code_path):
            with self.subTest(path=os.path.basename(path)):
                self.assertEqual(streams_json(path)["containers"], [])

    def test_no_claim_in_repeated_magics(self):
        magics = [b"\x27\x05\x19\x56", b"HDR0", b"ustar\x0000", b"ustar  \x00", b"070701", b"070702",
                  b"ANDROID!", b"\x3a\xff\x26\xed", b"\x89PNG\r\n\x1a\n", b"hsqs", b"UBI#", b"\x85\x19",
                  b"\x85\x19\x02\xe0"]
        for magic in magics:
            for period in (4, 8, 512):
                if len(magic) > period:
                    continue
                with self.subTest(magic=magic, period=period):
                    unit = magic + b"\0" * (period - len(magic))
                    if magic.startswith(b"ustar"):  # the magic where a tar header holds it
                        unit = b"\0" * (257 % period) + unit
                    path = self.fx.put("magic.bin", (unit * ((256 << 10) // len(unit)))[:256 << 10])
                    self.assertEqual(streams_json(path)["containers"], [])
                    path = self.fx.put("magic-ff.bin", (magic + b"\xff" * (period - len(magic))) * 1024)
                    self.assertEqual(streams_json(path)["containers"], [])

    def test_claims_on_the_machines_files_are_accepted_by_the_tools(self):
        """Every claim the tools can read, in a sample of the machine's files."""
        r = random.Random(5)
        pick = lambda pattern, n: r.sample(sorted(glob.glob(pattern, recursive=True)),
                                           min(n, len(glob.glob(pattern, recursive=True))))
        files = pick("/usr/share/icons/**/*.png", 60) + pick("/usr/lib/x86_64-linux-gnu/*.so*", 15)
        files += pick("/usr/share/doc/*/*.gz", 15) + pick("/var/cache/apt/archives/*.deb", 3)
        checked = 0
        for path in files:
            if not os.path.isfile(path):
                continue
            doc = streams_json(path)
            with open(path, "rb") as f:
                data = f.read()
            for c in doc["containers"]:
                if c["status"] == "truncated":
                    continue
                piece = self.fx.put("carved", data[c["offset"]:c["offset"] + c["length"]])
                tools = {"tar": ["tar", "-t", "-f", piece], "squashfs": ["unsquashfs", "-s", piece],
                         "uimage": ["dumpimage", "-l", piece]}
                if c["format"] in tools:
                    subprocess.run(tools[c["format"]], capture_output=True, check=True)
                elif c["format"] == "cpio":
                    with open(piece, "rb") as f:
                        subprocess.run(["cpio", "-t", "--quiet"], stdin=f, capture_output=True, check=True)
                elif c["format"] == "png" and c["status"] == "verified":
                    self.assertEqual(self.png_idat(data[c["offset"]:c["offset"] + c["length"]]), True, path)
                checked += 1
        # The icons are real PNGs: the sample holds claims.
        if glob.glob("/usr/share/icons/**/*.png", recursive=True):
            self.assertGreater(checked, 0)

    @staticmethod
    def png_idat(png):
        """Python's own reading: every chunk's CRC and the joined IDATs inflate whole."""
        at, idat = 8, b""
        while at < len(png):
            length, kind = struct.unpack_from(">I4s", png, at)
            body = png[at + 4:at + 8 + length]
            if struct.unpack_from(">I", png, at + 8 + length)[0] != zlib.crc32(body):
                return False
            if kind == b"IDAT":
                idat += body[4:]
            at += 12 + length
        d = zlib.decompressobj()
        d.decompress(idat)
        return d.eof and not d.unused_data


if __name__ == "__main__":
    SKORVAN = sys.argv[1]
    with open(sys.argv[2]) as schema_file:
        SCHEMA = json.load(schema_file)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
