# SPDX-License-Identifier: Apache-2.0
"""The report page (-f FILE -report PAGE): its embedded data against the
program's own -json -map and -json -streams of the same file and against
figures computed here, then the page in headless Chromium through the
DevTools protocol (tests/cdp_browser.py): load, no console error, the views
drawn, clicks and zoom landing on the right offset, sorting, the hex dump of
a file chosen through the protocol, and pages of hostile names that must run
no script.

Usage: report_page_test.py SKORVAN"""

import json
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp_browser import Browser  # noqa: E402

SKORVAN = None
CLASSES = ["constant", "low", "medium", "compressed", "random"]


def run(*words, check=True):
    done = subprocess.run([SKORVAN, *words], capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError("%s: status %d: %s" % (words, done.returncode, done.stderr))
    return done


def embedded(page_path):
    with open(page_path, "rb") as page:
        text = page.read().decode("utf-8")
    found = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text, re.S)
    return json.loads(found.group(1)), text


def text_piece(seed, size):
    rng = random.Random(seed)
    words = ["entropy", "block", "stream", "region", "offset", "the", "of", "firmware", "header"]
    out = []
    total = 0
    while total < size:
        w = rng.choice(words)
        out.append(w)
        total += len(w) + 1
    return (" ".join(out)).encode()[:size]


def level0_entropies(data):
    import base64
    level = data["levels"][0]
    raw = base64.b64decode(level["mean"])
    return [(raw[2 * i] | raw[2 * i + 1] << 8) * 8 / 65535 for i in range(level["points"])], \
        list(base64.b64decode(level["class"])) if "class" in level else None


def png_levels(url):
    """The 256 x 256 levels of one of the page's PNG images, read with zlib."""
    import base64
    png = base64.b64decode(url.split(",", 1)[1])
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind = png[at + 4:at + 8]
        body = png[at + 8:at + 8 + length]
        assert zlib.crc32(kind + body) == int.from_bytes(png[at + 8 + length:at + 12 + length], "big")
        if kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    assert len(raw) == 256 * 257
    return [raw[r * 257 + 1:(r + 1) * 257] for r in range(256)]


def png_image(width, height, seed):
    """A greyscale PNG built with zlib: signature, IHDR, one IDAT, IEND."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rng = random.Random(seed)
    raw = b"".join(b"\0" + bytes(rng.randrange(64) for _ in range(width)) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def elf_with_sections(names):
    """A relocatable ELF64 file (little-endian, x86-64) whose sections, one
    per name, all hold the same 13 bytes, in the ELF format's
    layout: the header, the data, the section name table, then the section
    headers. objcopy takes minutes to add a thousand sections."""
    import struct
    data = b"hello section"
    names_table = b"\0.shstrtab\0"
    offsets = []
    for name in names:
        offsets.append(len(names_table))
        names_table += name + b"\0"
    strtab_at = 64 + len(data)
    headers_at = (strtab_at + len(names_table) + 7) // 8 * 8
    count = len(names) + 2
    out = b"\x7fELF\x02\x01\x01" + b"\0" * 9
    out += struct.pack("<HHIQQQIHHHHHH", 1, 62, 1, 0, 0, headers_at, 0, 64, 0, 0, 64, count, count - 1)
    out += data + names_table
    out += b"\0" * (headers_at - len(out))
    out += b"\0" * 64
    for name_at in offsets:
        out += struct.pack("<IIQQQQIIQQ", name_at, 1, 0, 0, 64, len(data), 0, 0, 1, 0)
    out += struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, strtab_at, len(names_table), 0, 0, 1, 0)
    return out


class Fixtures:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="skorvan-report-")
        text = text_piece(1, 600 * 1024)
        rng = random.Random(7)
        pieces = [b"\0" * (256 * 1024), text,
                  subprocess.run(["gzip", "-9c"], input=text * 2, capture_output=True, check=True).stdout,
                  bytes(rng.getrandbits(8) for _ in range(512 * 1024)),
                  subprocess.run(["xz", "-c"], input=text, capture_output=True, check=True).stdout,
                  b"\xff" * (128 * 1024)]
        self.mix = os.path.join(self.dir, "mix.bin")
        with open(self.mix, "wb") as out:
            for p in pieces:
                out.write(p)
        self.mix_bytes = b"".join(pieces)
        self.mix_page = os.path.join(self.dir, "mix.html")
        # A name no page may run: markup, quotes, an ampersand, control bytes
        # and bytes that are not UTF-8.
        hostile_name = b"a<script>window.__pwned++;alert(1)<b>&\"'\x01\x1b\xff<img src=x onerror=alert(2)>.bin"
        self.hostile = os.path.join(self.dir.encode(), hostile_name)
        with open(self.hostile, "wb") as out:
            out.write(text[:8192])
        self.hostile_page = os.path.join(self.dir, "hostile.html")
        # An ELF file whose section names are markup and control bytes.
        payload = os.path.join(self.dir, "payload")
        with open(payload, "wb") as out:
            out.write(b"hello section")
        self.elf = os.path.join(self.dir, "evil.elf")
        names = [b".x<script>window.__pwned++;alert(3)</script>",
                 b".y</script><script>alert(4)</script>\x01\x1b[31m\xff&\"'"]
        args = ["objcopy"]
        for n in names:
            args += [b"--add-section", n + b"=" + payload.encode(),
                     b"--set-section-flags", n + b"=noload,readonly"]
        subprocess.run(args + [shutil.which("true"), self.elf], check=True)
        self.elf_page = os.path.join(self.dir, "evil.html")
        self.section_names = names
        # 1,100 sections of 1,400-byte names of markup characters: the page
        # keeps to its 1 MiB all the same.
        self.many = os.path.join(self.dir, "many.elf")
        with open(self.many, "wb") as out:
            out.write(elf_with_sections([b"<&" * 700 + b"%d" % i for i in range(1100)]))
        self.many_page = os.path.join(self.dir, "many.html")
        # Containers made by their own tools in random filler: a tar holding
        # a PNG, a newc cpio, a PNG, and a PNG whose image data was changed
        # after its CRC was written (damaged).
        work = os.path.join(self.dir, "members")
        os.mkdir(work)
        with open(os.path.join(work, "picture.png"), "wb") as out:
            out.write(png_image(40, 30, 5))
        with open(os.path.join(work, "notes.txt"), "wb") as out:
            out.write(text[:5000])
        tar = subprocess.run(["tar", "-C", work, "--format=ustar", "-cf", "-", "picture.png", "notes.txt"],
                             capture_output=True, check=True).stdout
        cpio = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=work, input=b"notes.txt\n",
                              capture_output=True, check=True).stdout
        damaged = bytearray(png_image(24, 24, 6))
        damaged[60] ^= 0x55  # inside the IDAT chunk's data
        rng = random.Random(9)
        filler = lambda n: bytes(rng.getrandbits(8) for _ in range(n))  # noqa: E731
        self.boxes = os.path.join(self.dir, "boxes.bin")
        with open(self.boxes, "wb") as out:
            for piece in (filler(70000), tar, filler(50000), cpio, filler(30000), png_image(64, 48, 7),
                          filler(40000), bytes(damaged), filler(20000)):
                out.write(piece)
        self.boxes_page = os.path.join(self.dir, "boxes.html")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


F = None


def setUpModule():
    global F
    F = Fixtures()
    run("-f", F.mix, "-report", F.mix_page)
    run("-f", F.hostile, "-report", F.hostile_page)
    run("-f", F.elf, "-report", F.elf_page)
    run("-f", F.many, "-report", F.many_page)
    run("-f", F.boxes, "-report", F.boxes_page)


def tearDownModule():
    F.remove()


class DataTest(unittest.TestCase):
    """The embedded data against -json -map, -json -streams and Python."""

    def test_console_line_and_json_document(self):
        page = os.path.join(F.dir, "again.html")
        out = run("-f", F.mix, "-report", page).stdout.decode()
        self.assertTrue(out.endswith("      - Report    : %s\n\n\t    [%s]\n" % (page, "-" * 52)), out[-200:])
        doc = json.loads(run("-json", "-f", F.mix, "-report", page).stdout)
        data, _ = embedded(page)
        self.assertEqual(doc, {"path": F.mix, "page": page, "size": len(F.mix_bytes),
                               "block_size": data["block_size"], "regions": data["region_count"],
                               "streams": data["stream_count"], "containers": data["container_count"],
                               "sections": 0})

    def test_blocks_and_regions_match_the_map(self):
        data, _ = embedded(F.mix_page)
        block = data["block_size"]
        self.assertEqual(block, 1024)
        the_map = json.loads(run("-json", "-f", F.mix, "-map", "1K").stdout)
        means, classes = level0_entropies(data)
        # The page names every class the map has, in its own order.
        self.assertEqual(set(data["classes"]) & set(CLASSES), set(CLASSES))
        # Bytes per class are given for every class the map reports (a class
        # of no bytes, such as structure without containers, may be left out).
        self.assertLessEqual(set(data["summary"]), set(data["classes"]))
        self.assertLessEqual(set(CLASSES), set(data["summary"]))
        self.assertEqual(len(means), len(the_map["blocks"]))
        for i, b in enumerate(the_map["blocks"]):
            self.assertLessEqual(abs(means[i] - b["entropy"]), 4 / 65535 + 1e-9, i)
            self.assertEqual(data["classes"][classes[i]], b["class"], i)
        self.assertEqual(data["region_count"], len(the_map["regions"]))
        for mine, theirs in zip(data["regions"], the_map["regions"]):
            self.assertEqual(mine[0], theirs["start"])
            self.assertEqual(mine[1], theirs["end"])
            self.assertEqual(mine[2], theirs["class"])
            self.assertEqual(mine[7], theirs.get("codec"))
            self.assertAlmostEqual(mine[3], theirs["entropy"], places=12)
        self.assertEqual(data["summary"], the_map["summary"] if "constant" in the_map["summary"]
                         else the_map["summary"]["bytes"])
        # Every coarser level against the map's blocks it stands for: the
        # mean, the lowest and highest entropy and each class's share.
        import base64
        blocks = the_map["blocks"]
        per_point = 1
        for level in data["levels"][1:]:
            per_point *= data["fan_out"]
            raw = base64.b64decode(level["mean"])
            low, high, mix = (base64.b64decode(level[k]) for k in ("min", "max", "mix"))
            for i in range(level["points"]):
                group = blocks[i * per_point:(i + 1) * per_point]
                entropies = [b["entropy"] for b in group]
                mean = (raw[2 * i] | raw[2 * i + 1] << 8) * 8 / 65535
                self.assertLessEqual(abs(mean - sum(entropies) / len(entropies)), 4 / 65535 + 1e-9)
                self.assertLessEqual(low[i] * 8 / 255, min(entropies) + 1e-9)
                self.assertGreaterEqual(high[i] * 8 / 255, max(entropies) - 1e-9)
                self.assertLess(min(entropies) - low[i] * 8 / 255, 8 / 255)
                total = sum(b["length"] for b in group)
                n = len(data["classes"])
                for k, name in enumerate(data["classes"]):
                    share = sum(b["length"] for b in group if b["class"] == name) / total
                    self.assertLessEqual(abs(mix[n * i + k] - share * 255), 0.5 + 1e-9)

    def test_a_pipe_gives_the_file_s_map_streams_and_containers(self):
        page = os.path.join(F.dir, "pipe.html")
        with subprocess.Popen(["cat", F.mix], stdout=subprocess.PIPE) as feed:
            done = subprocess.run([SKORVAN, "-f", "/dev/stdin", "-report", page], stdin=feed.stdout,
                                  capture_output=True)
            feed.stdout.close()
        self.assertEqual(done.returncode, 0, done.stderr)
        data, _ = embedded(page)
        # Size unknown before reading: blocks of 64 KiB.
        self.assertEqual(data["block_size"], 65536)
        self.assertEqual(data["size"], len(F.mix_bytes))
        the_map = json.loads(run("-json", "-f", F.mix, "-map", "64K").stdout)
        self.assertEqual([r[:3] + r[7:] for r in data["regions"]],
                         [[r["start"], r["end"], r["class"], r.get("codec")] for r in the_map["regions"]])
        file_data, _ = embedded(F.mix_page)
        self.assertEqual(data["streams"], file_data["streams"])
        self.assertEqual(data["figures"], file_data["figures"])
        # The containers too, read through a pipe in small writes.
        page = os.path.join(F.dir, "boxes-pipe.html")
        feed = subprocess.Popen(["dd", "if=" + F.boxes, "bs=4093", "status=none"], stdout=subprocess.PIPE)
        done = subprocess.run([SKORVAN, "-f", "/dev/stdin", "-report", page], stdin=feed.stdout, capture_output=True)
        feed.stdout.close()
        feed.wait()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(embedded(page)[0]["containers"], embedded(F.boxes_page)[0]["containers"])

    def test_streams_match_the_streams_command(self):
        data, _ = embedded(F.mix_page)
        theirs = json.loads(run("-json", "-f", F.mix, "-streams").stdout)["streams"]
        self.assertGreaterEqual(len(theirs), 2)  # the gzip and xz pieces
        self.assertEqual(data["stream_count"], len(theirs))
        for mine, s in zip(data["streams"], theirs):
            self.assertEqual(mine, [s["offset"], s.get("length"), s["codec"], s["status"], s["check"],
                                    s.get("decoded_size")])

    def test_whole_file_figures_and_pyramid(self):
        data, _ = embedded(F.mix_page)
        counts = [0] * 256
        for b in F.mix_bytes:
            counts[b] += 1
        n = len(F.mix_bytes)
        entropy = -sum(c / n * math.log2(c / n) for c in counts if c)
        self.assertAlmostEqual(data["figures"]["entropy"], entropy, places=9)
        self.assertAlmostEqual(data["figures"]["byte_mean"], sum(i * c for i, c in enumerate(counts)) / n, places=9)
        self.assertEqual(data["size"], n)
        # Every level covers the file; each is a quarter of the one below,
        # the top at most 512 points.
        span = data["block_size"]
        for k, level in enumerate(data["levels"]):
            self.assertEqual(level["span"], span)
            self.assertEqual(level["points"], -(-n // span))
            span *= data["fan_out"]
        self.assertLessEqual(data["levels"][-1]["points"], 512)

    def test_byte_pairs_against_python(self):
        data, _ = embedded(F.mix_page)
        # Files this small are paired whole, block by block.
        self.assertEqual(data["pairs"]["sample"], data["block_size"])
        self.assertEqual(data["pairs"]["paired"], len(F.mix_bytes))
        block = data["block_size"]
        pairs = [0] * 65536
        b = F.mix_bytes
        for start in range(0, len(b), block):
            piece = b[start:start + block]
            for i in range(len(piece) - 1):
                pairs[piece[i] << 8 | piece[i + 1]] += 1
        top = max(pairs)
        levels = png_levels(data["pairs"]["whole"])
        for first in range(256):
            for second in range(256):
                want = round(math.log1p(pairs[first << 8 | second]) * 255 / math.log1p(top))
                self.assertLessEqual(abs(levels[first][second] - want), 1, (first, second))
        self.assertGreaterEqual(len(data["pairs"]["regions"]), 1)
        self.assertLessEqual(len(data["pairs"]["regions"]), 3)

    def test_containers_match_the_streams_command(self):
        data, _ = embedded(F.boxes_page)
        listed = json.loads(run("-json", "-f", F.boxes, "-streams").stdout)
        want = [[c["offset"], c["length"], c["format"], c["status"], c["checks"], len(c["inside"]),
                 c["inside"][:64], c.get("overlay")] for c in listed["containers"]]
        self.assertEqual(data["containers"], want)
        totals = listed["summary"]["containers"]
        self.assertEqual([data["container_count"], data["container_verified"], data["container_damaged"]],
                         [totals["count"], totals["verified"], totals["damaged"]])
        # What was planted: the tar and the PNG inside it, the cpio, the PNG
        # and the damaged PNG.
        formats = [(c[2], c[3]) for c in data["containers"]]
        self.assertEqual(formats, [("tar", "verified"), ("png", "verified"), ("cpio", "unchecked"),
                                   ("png", "verified"), ("png", "damaged")])
        self.assertEqual(data["containers"][0][0], 70000)
        # newc carries no sums: the cpio is unchecked. A file without any
        # container lists none.
        self.assertEqual(embedded(F.hostile_page)[0]["containers"], [])
        # The regions are cut at the containers' headers as the map's are.
        the_map = json.loads(run("-json", "-f", F.boxes, "-map", str(data["block_size"])).stdout)
        self.assertEqual([tuple(r[:3]) for r in data["regions"]],
                         [(r["start"], r["end"], r["class"]) for r in the_map["regions"]])
        self.assertIn("structure", [r["class"] for r in the_map["regions"]])

    def test_sampled_byte_pairs_of_a_larger_file(self):
        # Past the pairing budget each block gives its first `sample` bytes.
        # Fill, random bytes and text side by side: the counts of the whole
        # file and of each region image, against numpy's.
        import numpy
        rng = numpy.random.default_rng(11)
        mib = 1 << 20
        data_bytes = (b"\0" * (6 * mib) + rng.integers(0, 256, 6 * mib, dtype=numpy.uint8).tobytes()
                      + text_piece(3, 8 * mib).ljust(8 * mib, b" "))
        path = os.path.join(F.dir, "sampled.bin")
        page = os.path.join(F.dir, "sampled.html")
        with open(path, "wb") as out:
            out.write(data_bytes)
        run("-f", path, "-report", page)
        # Through a pipe the blocks are of 64 KiB and the segments, at
        # first a block each, are merged in pairs as the input grows.
        pipe_page = os.path.join(F.dir, "sampled-pipe.html")
        with subprocess.Popen(["cat", path], stdout=subprocess.PIPE) as feed:
            done = subprocess.run([SKORVAN, "-f", "/dev/stdin", "-report", pipe_page], stdin=feed.stdout,
                                  capture_output=True)
            feed.stdout.close()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(embedded(pipe_page)[0]["block_size"], 65536)
        for made in (page, pipe_page):
            data, _ = embedded(made)
            block, sample = data["block_size"], data["pairs"]["sample"]
            self.assertLess(sample, block)
            rows = numpy.frombuffer(data_bytes, dtype=numpy.uint8).reshape(-1, block)[:, :sample].astype(numpy.int64)
            self.assertEqual(data["pairs"]["paired"], rows.size)

            def check(url, first_row, end_row):
                part = rows[first_row:end_row]
                counts = numpy.bincount((part[:, :-1] * 256 + part[:, 1:]).ravel(), minlength=65536)
                scale = 255 / math.log1p(int(counts.max()))
                want = numpy.rint(numpy.log1p(counts) * scale).reshape(256, 256)
                got = numpy.frombuffer(b"".join(png_levels(url)), dtype=numpy.uint8).reshape(256, 256)
                self.assertLessEqual(int(numpy.abs(got - want).max()), 1, made)

            check(data["pairs"]["whole"], 0, len(rows))
            images = data["pairs"]["regions"]
            self.assertEqual(len(images), 3)
            for image in images:
                region = data["regions"][image["region"]]
                self.assertLessEqual(region[0], image["start"])
                self.assertLessEqual(image["end"], region[1])
                check(image["image"], image["start"] // block, -(-image["end"] // block))

    def test_hostile_text_is_data(self):
        for page in (F.hostile_page, F.elf_page):
            data, text = embedded(page)
            script = text[text.index('id="report-data">'):text.index("</script>", text.index('id="report-data">'))]
            self.assertNotIn("<", script[len('id="report-data">'):])
            head = text[:text.index("</title>")]
            self.assertEqual(head.count("<script"), 0)
        data, _ = embedded(F.elf_page)
        names = [s[1] for s in data["sections"]["list"]]
        self.assertIn(".x<script>window.__pwned++;alert(3)</script>", names)
        self.assertIn(".y</script><script>alert(4)</script>\\x01\\x1b[31m\\xff&\"'", names)
        data, _ = embedded(F.hostile_page)
        self.assertTrue(data["path"].endswith(
            "a<script>window.__pwned++;alert(1)<b>&\"'\\x01\\x1b\\xff<img src=x onerror=alert(2)>.bin"))

    def test_page_size_is_bounded_by_long_names(self):
        self.assertLessEqual(os.path.getsize(F.many_page), 1 << 20)
        data, _ = embedded(F.many_page)
        self.assertEqual(data["sections"]["count"], len(json.loads(
            run("-json", "-sections", F.many).stdout)["sections"]))
        listed = [s[1] for s in data["sections"]["list"] if s[1].startswith("<&")]
        self.assertTrue(listed)
        for name in listed:
            self.assertEqual(name, "<&" * 64 + "\u2026")

    def test_refused_words_and_pages(self):
        self.assertEqual(run("-f", F.mix, "-report", check=False).returncode, 1)
        self.assertEqual(run("-f", F.mix, "-report", "a", "b", check=False).returncode, 1)
        done = run("-f", F.mix, "-report", F.mix, check=False)
        self.assertEqual(done.returncode, 1)
        with open(F.mix, "rb") as kept:
            self.assertEqual(kept.read(), F.mix_bytes)
        done = run("-f", os.path.join(F.dir, "missing"), "-report", os.path.join(F.dir, "m.html"), check=False)
        self.assertEqual(done.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(F.dir, "m.html")))
        done = run("-f", F.mix, "-report", os.path.join(F.dir, "no", "such", "folder.html"), check=False)
        self.assertEqual(done.returncode, 1)


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser(1280, 1000)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def strip_box(self):
        return self.browser.eval(
            "(() => { const r = document.getElementById('strip').getBoundingClientRect();"
            " return [r.left, r.top, r.width, r.height]; })()")

    def test_page_loads_and_every_view_is_drawn(self):
        b = self.browser
        seconds = b.load(F.mix_page)
        self.assertLess(seconds, 1.0)
        self.assertEqual(b.errors(), [])
        data, _ = embedded(F.mix_page)
        state = b.eval("""(() => {
          const blank = (c) => { const g = c.getContext('2d');
            const d = g.getImageData(0, 0, c.width, c.height).data;
            for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return false; return true; };
          return { strip: blank(document.getElementById('strip')), lanes: blank(document.getElementById('lanes')),
                   hilbert: blank(document.getElementById('hilbert')),
                   pairs: document.getElementById('pairs-whole').naturalWidth,
                   regions: document.querySelectorAll('#regions-table tbody tr').length,
                   streams: document.querySelectorAll('#streams-table tbody tr').length,
                   verdict: document.getElementById('verdict').textContent,
                   label: document.getElementById('strip').getAttribute('aria-label') }; })()""")
        self.assertFalse(state["strip"])
        self.assertFalse(state["lanes"])
        self.assertFalse(state["hilbert"])
        self.assertEqual(state["pairs"], 256)
        self.assertEqual(state["regions"], data["region_count"])
        self.assertEqual(state["streams"], data["stream_count"])
        self.assertIn("Verdict", state["verdict"])
        self.assertIn("Entropy strip from 0x0", state["label"])

    def click_offset(self, x_fraction):
        """Clicks the strip at a fraction of its plot's width; returns the
        offset that x stands for and the offset the details panel took."""
        b = self.browser
        left, top, width, height = self.strip_box()
        pad = b.eval("window.skorvanReport.PAD_L")
        plot = b.eval("window.skorvanReport.plotWidth()")
        x = round(left + pad + x_fraction * plot)  # events land on whole pixels
        view = b.eval("[window.skorvanReport.view.start, window.skorvanReport.view.end]")
        size = len(F.mix_bytes)
        expected = min(view[0] + (x - left - pad) / plot * (view[1] - view[0]), size - 1)
        b.click(x, top + height / 2)
        return expected, int(b.eval("document.getElementById('details').dataset.offset"))

    def test_click_lands_on_its_offset_at_every_zoom(self):
        b = self.browser
        b.load(F.mix_page)
        block = embedded(F.mix_page)[0]["block_size"]
        left, top, width, height = self.strip_box()
        for zoom_steps in (0, 4, 10, 40):
            b.eval("window.skorvanReport.setView(0, %d)" % len(F.mix_bytes))
            for _ in range(zoom_steps):
                b.eval("window.skorvanReport.zoomAt(%d, 0.8)" % (len(F.mix_bytes) // 3))
            for fraction in (0.1, 0.5, 0.93):
                expected, got = self.click_offset(fraction)
                self.assertLessEqual(abs(got - expected), block, (zoom_steps, fraction))
        self.assertEqual(b.errors(), [])

    def test_wheel_zoom_keeps_the_offset_under_the_pointer(self):
        b = self.browser
        b.load(F.mix_page)
        block = embedded(F.mix_page)[0]["block_size"]
        left, top, width, height = self.strip_box()
        x = round(left + width * 0.37)
        y = round(top + height / 2)
        before = b.eval("window.skorvanReport.offsetAtX(%f)" % (x - left))
        for delta in (-120, -120, -120, -120, -120, -120, 120, -120, -120, -120):
            b.mouse("mouseWheel", x, y, button="none", click_count=0, deltaX=0, deltaY=delta)
            after = b.eval("window.skorvanReport.offsetAtX(%f)" % (x - left))
            self.assertLessEqual(abs(after - before), block)
        view = b.eval("[window.skorvanReport.view.start, window.skorvanReport.view.end]")
        self.assertLess(view[1] - view[0], len(F.mix_bytes) / 4)
        # Down to single blocks: the finest level is drawn.
        for _ in range(60):
            b.mouse("mouseWheel", x, y, button="none", click_count=0, deltaX=0, deltaY=-120)
        self.assertEqual(b.eval("document.getElementById('strip').dataset.level"), "0")
        view = b.eval("[window.skorvanReport.view.start, window.skorvanReport.view.end]")
        self.assertLessEqual(view[1] - view[0], block * 2)
        # A drag zooms to the range dragged over.
        b.eval("window.skorvanReport.setView(0, %d)" % len(F.mix_bytes))
        a = b.eval("window.skorvanReport.offsetAtX(%f)" % (x - left))
        c = b.eval("window.skorvanReport.offsetAtX(%f)" % (x - left + 200))
        b.mouse("mousePressed", x, y)
        b.mouse("mouseMoved", x + 100, y)
        b.mouse("mouseMoved", x + 200, y)
        b.mouse("mouseReleased", x + 200, y)
        view = b.eval("[window.skorvanReport.view.start, window.skorvanReport.view.end]")
        self.assertLessEqual(abs(view[0] - a), block)
        self.assertLessEqual(abs(view[1] - c), block)
        # Keys: 0 shows the whole file again.
        b.call("Input.dispatchKeyEvent", type="keyDown", key="0", text="0")
        self.assertEqual(b.eval("window.skorvanReport.view.end - window.skorvanReport.view.start"), len(F.mix_bytes))
        self.assertEqual(b.errors(), [])

    def test_tables_sort_and_rows_move_the_strip(self):
        b = self.browser
        b.load(F.mix_page)
        lengths = b.eval("""(() => { const th = [...document.querySelectorAll('#regions-table th button')]
            .find((x) => x.textContent === 'Length'); th.click(); th.click();
            return [...document.querySelectorAll('#regions-table tbody tr')].map((r) => Number(r.children[2].textContent.replace(/,/g, ''))); })()""")
        self.assertEqual(lengths, sorted(lengths, reverse=True))
        self.assertEqual(b.eval("document.querySelector('#regions-table th[aria-sort=descending] button').textContent"), "Length")
        b.eval("document.getElementById('regions-filter').value = 'compressed';"
               "document.getElementById('regions-filter').dispatchEvent(new Event('input'))")
        classes = b.eval("[...document.querySelectorAll('#regions-table tbody tr')].map((r) => r.children[3].textContent)")
        self.assertTrue(classes)
        self.assertEqual(set(classes), {"compressed"})
        data, _ = embedded(F.mix_page)
        stream = data["streams"][-1]
        b.eval("document.querySelector('#streams-table tbody tr:last-child button.go').click()")
        self.assertEqual(int(b.eval("document.getElementById('details').dataset.offset")), stream[0])
        view = b.eval("[window.skorvanReport.view.start, window.skorvanReport.view.end]")
        self.assertLessEqual(view[0], stream[0])
        self.assertGreaterEqual(view[1], stream[0] + stream[1])
        self.assertEqual(b.errors(), [])

    def test_containers_lane_table_and_details(self):
        b = self.browser
        b.load(F.boxes_page)
        self.assertEqual(b.errors(), [])
        data, _ = embedded(F.boxes_page)
        boxes = data["containers"]
        rows = b.eval("[...document.querySelectorAll('#containers-table tbody tr')].map((r) => [...r.children].map((d) => d.textContent))")
        self.assertEqual(len(rows), len(boxes))
        self.assertEqual([(r[2], r[3]) for r in rows], [(c[2], c[3]) for c in boxes])
        self.assertIn("header_checksum ok", rows[0][4])
        # The filter keeps the damaged PNG alone.
        b.eval("document.getElementById('containers-filter').value = 'damaged';"
               "document.getElementById('containers-filter').dispatchEvent(new Event('input'))")
        self.assertEqual(b.eval("document.querySelectorAll('#containers-table tbody tr').length"), 1)
        # Zoomed on the cpio: its lane is drawn in its status colour, and a
        # click on the lane pins an offset inside it, with its fields.
        cpio = boxes[2]
        b.eval("window.skorvanReport.setView(%d, %d)" % (cpio[0] - cpio[1], cpio[0] + 2 * cpio[1]))
        box = b.eval("(() => { const r = document.getElementById('lanes').getBoundingClientRect();"
                     " return [r.left, r.top]; })()")
        x = b.eval("window.skorvanReport.xAt(%d)" % (cpio[0] + cpio[1] // 2))
        colour = b.eval("""(() => { const c = document.getElementById('lanes'), r = window.devicePixelRatio || 1;
            const d = c.getContext('2d').getImageData(Math.round(%f * r), Math.round(36 * r), 1, 1).data;
            const want = getComputedStyle(document.documentElement).getPropertyValue('--unchecked').trim();
            return [Array.from(d.slice(0, 3)), want]; })()""" % x)
        want = colour[1].lstrip("#")
        self.assertEqual(colour[0], [int(want[i:i + 2], 16) for i in (0, 2, 4)])
        b.click(round(box[0] + x), round(box[1] + 42))
        pinned = int(b.eval("document.getElementById('details').dataset.offset"))
        self.assertGreaterEqual(pinned, cpio[0])
        self.assertLess(pinned, cpio[0] + cpio[1])
        details = b.eval("document.getElementById('details-body').textContent")
        self.assertIn("cpio unchecked at 0x%x" % cpio[0], details)
        self.assertIn("Checks", details)
        # A row's button pins the container's first byte.
        b.eval("document.getElementById('containers-filter').value = 'tar';"
               "document.getElementById('containers-filter').dispatchEvent(new Event('input'))")
        b.eval("document.querySelector('#containers-table tbody tr button.go').click()")
        self.assertEqual(int(b.eval("document.getElementById('details').dataset.offset")), boxes[0][0])
        details = b.eval("document.getElementById('details-body').textContent")
        self.assertIn("tar verified", details)
        self.assertIn("Inside", details)  # the PNG it holds
        self.assertEqual(b.errors(), [])

    def test_hilbert_click_moves_the_strip_and_regions_show_their_pairs(self):
        b = self.browser
        b.load(F.mix_page)
        data, _ = embedded(F.mix_page)
        level = data["levels"][0]  # this file's finest level has under 16,384 points
        side = 1
        while side * side < level["points"]:
            side *= 2

        def d2xy(n, d):  # the Hilbert curve's index to (x, y), as the curve is defined
            x = y = 0
            s = 1
            while s < n:
                rx = 1 & (d // 2)
                ry = 1 & (d ^ rx)
                if ry == 0:
                    if rx == 1:
                        x, y = s - 1 - x, s - 1 - y
                    x, y = y, x
                x += s * rx
                y += s * ry
                d //= 4
                s *= 2
            return x, y

        for index in (0, 5, level["points"] // 2, level["points"] - 1):
            # The view wholly on screen, wherever the content above it ends.
            left, top, width, height = b.eval(
                "(() => { const h = document.getElementById('hilbert');"
                " h.scrollIntoView({block: 'center'}); const r = h.getBoundingClientRect();"
                " return [r.left, r.top, r.width, r.height]; })()")
            x, y = d2xy(side, index)
            b.click(left + (x + 0.5) * width / side, top + (y + 0.5) * height / side)
            self.assertEqual(int(b.eval("document.getElementById('details').dataset.offset")),
                             index * level["span"])
            view = b.eval("[window.skorvanReport.view.start, window.skorvanReport.view.end]")
            self.assertTrue(view[0] <= index * level["span"] < view[1])
        # The arrow keys step along the curve.
        b.eval("document.getElementById('hilbert').focus()")
        b.call("Input.dispatchKeyEvent", type="keyDown", key="ArrowLeft", code="ArrowLeft")
        self.assertEqual(int(b.eval("document.getElementById('details').dataset.offset")),
                         (level["points"] - 2) * level["span"])
        # A region among the largest shows its own byte pairs when pinned.
        largest = data["pairs"]["regions"][0]
        start = data["regions"][largest["region"]][0]
        b.eval("window.skorvanReport.pin(%d)" % start)
        self.assertEqual(b.eval("document.getElementById('pairs-region').src"), largest["image"])
        self.assertFalse(b.eval("document.getElementById('pairs-region').hidden"))
        self.assertEqual(b.errors(), [])

    def test_hex_dump_of_the_file_chosen(self):
        b = self.browser
        b.load(F.mix_page)
        data, _ = embedded(F.mix_page)
        offset = data["streams"][0][0]
        b.eval("window.skorvanReport.pin(%d)" % offset)
        node = b.call("DOM.querySelector", nodeId=b.call("DOM.getDocument")["root"]["nodeId"], selector="#original")
        b.call("DOM.setFileInputFiles", files=[F.mix], nodeId=node["nodeId"])
        text = None
        for _ in range(100):
            text = b.eval("(() => { const p = document.getElementById('hexdump'); return p.hidden ? null : p.textContent; })()")
            if text:
                break
            b.eval("new Promise((r) => setTimeout(r, 20))")
        start = offset // 16 * 16
        first = F.mix_bytes[start:start + 16]
        want = "%08x  " % start + " ".join("%02x" % c for c in first[:8]) + "  " + \
            " ".join("%02x" % c for c in first[8:])
        self.assertTrue(text.startswith(want), (text[:120], want))
        self.assertEqual(len(text.split("\n")), 16)
        self.assertEqual(b.errors(), [])

    def test_hostile_pages_run_no_script(self):
        b = self.browser
        for page in (F.hostile_page, F.elf_page, F.many_page):
            b.events = []
            b.load(page)
            self.assertEqual(b.eval("typeof window.__pwned"), "undefined")
            self.assertEqual(b.eval("document.querySelectorAll('script').length"), 2)
            self.assertEqual(b.eval("document.querySelectorAll('img[onerror], main script').length"), 0)
            self.assertFalse([e for e in b.events if e["method"] == "Page.javascriptDialogOpening"])
            self.assertEqual(b.errors(), [])
            if page == F.elf_page:
                # The names are shown as text, escaped bytes and all.
                shown = b.eval("[...document.querySelectorAll('#sections-table tbody tr')]"
                               ".map((r) => r.children[1].textContent)")
                self.assertTrue(".y</script><script>alert(4)</script>\\x01\\x1b[31m\\xff&\"'" in shown)
        b.load(F.hostile_page)
        self.assertTrue(b.eval("document.getElementById('file-name').textContent").endswith(
            "<img src=x onerror=alert(2)>.bin"))
        self.assertTrue(b.eval("document.title").startswith("Skorvan report: "))
        self.assertIn("<script>", b.eval("document.title"))


if __name__ == "__main__":
    SKORVAN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
