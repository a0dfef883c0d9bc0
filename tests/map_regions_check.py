#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Every region of the map measured on its own bytes, against numpy and scipy.

Usage: map_regions_check.py SKORVAN

Inputs: a composite made here with the codecs' own tools (a text header, an
xz stream, AES-256-CTR output from openssl, a short text, a gzip stream,
zeros), and a Debian archive (the smallest of a few in the apt cache, else
one built here with dpkg-deb). For each, at 4 KiB blocks and at the
default block size, through -json -f FILE -map, every region's chi-square
p value is scipy's over the region's own bytes, its lowest, highest and
mean entropy those of its blocks with a block cut by the region's edge
measured on the bytes the region holds, and a text piece is never random.
Every high-entropy block and region has the uniformity battery's family-wise
p value of its own bytes (computed here as tests/uniformity_check.py does),
and its class follows it; other blocks and regions have none. So do the
documents of -json -f and -scan for whole files.
The console map gives the same regions, and so does a pipe.

The blocks agree with their regions by the map's rule: a random region
(no stream) holds no more compressed blocks than uniform bytes give by
chance (c of its n whole high-entropy blocks, with P(Binomial(n, 0.005) >= c)
at least 0.001), and a region whose bytes are mostly text is never random.
Besides the composite above, a second one puts headerless pieces of zstd and
deflate output (no stream to find) and short texts between AES stretches:
the pieces of codec output become compressed regions of their own.
"""
import bisect
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import stats

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uniformity_check import close as close_p, expected as battery  # noqa: E402

LEVEL = 0.005
HIGH = ("compressed", "random")
BLOCK_SHARE_LEVEL = 0.001

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)


def text(n, seed):
    rng = np.random.default_rng(seed)
    words = ["alpha", "beta", "gamma", "delta", "entropy", "region", "stream", "the", "of",
             "firmware", "image", "header", "table", "and", "value"]
    out = []
    size = 0
    while size < n:
        w = words[int(rng.integers(len(words)))]
        out.append(w)
        size += len(w) + 1
    return (" ".join(out) + "\n").encode()[:n]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def entropy(counts, n):
    p = counts[counts > 0] / n
    return float(-(p * np.log2(p)).sum())


def expected_figures(data, start, end, block):
    part = np.frombuffer(data[start:end], dtype=np.uint8)
    counts = np.bincount(part, minlength=256).astype(np.float64)
    n = end - start
    chi = float(((counts - n / 256) ** 2).sum() / (n / 256))
    p = float(stats.chi2.sf(chi, 255))
    entropies = []
    at = start
    while at < end:
        stop = min(end, (at // block + 1) * block)
        piece = np.frombuffer(data[at:stop], dtype=np.uint8)
        entropies.append(entropy(np.bincount(piece, minlength=256).astype(np.float64), stop - at))
        at = stop
    return p, entropies


def region_family(data, start, end, block):
    """The battery's family-wise p of [start, end): the bit and byte tests
    over all of it, the lumpy chunks counted from the start of each of its
    blocks (a block cut by the region's edge from the edge), as the map
    takes them."""
    p = dict(battery(data[start:end])[1])
    chunks = lumpy = 0
    at = start
    while at < end:
        stop = min(end, (at // block + 1) * block)
        sums = battery(data[at:stop])[0]
        chunks += sums["chunks"]
        lumpy += sums["lumpy_chunks"]
        at = stop
    q = 2 * stats.binom.sf(256 + 23 - 1, 512, 0.5)
    p["lumpy_chunks"] = 1.0 if lumpy == 0 else float(stats.binom.sf(lumpy - 1, chunks, q))
    ordered = sorted(p.values())
    running, family = 0.0, 1.0
    for i, value in enumerate(ordered):
        running = max(running, min(1.0, (len(ordered) - i) * value))
        family = min(family, running)
    return family


def close(a, b, rel=1e-7, absolute=1e-12):
    return abs(a - b) <= absolute + rel * abs(b)


def check_map(skorvan, path, block, text_spans):
    data = open(path, "rb").read()
    words = [skorvan, "-json", "-f", path, "-map"] + ([block] if block else [])
    doc = json.loads(run(*words))
    size = doc["block_size"]
    name = "%s at %s" % (os.path.basename(path), block or "default")
    # Every high-entropy block's battery p value, and its class from it.
    for b in doc["blocks"]:
        where = "%s: block at %#x" % (name, b["offset"])
        if b["class"] not in HIGH:
            check(b["uniformity_p"] is None, "%s: %s with a uniformity p" % (where, b["class"]))
            continue
        family = battery(data[b["offset"]:b["offset"] + b["length"]])[3]
        check(close_p(b["uniformity_p"], family), "%s: uniformity p %r, scipy %r" % (where, b["uniformity_p"], family))
        check((b["class"] == "compressed") == (family < LEVEL), "%s: class %s, p %r" % (where, b["class"], family))
    offsets = [b["offset"] for b in doc["blocks"]]
    at = 0
    for r in doc["regions"]:
        start, end = r["start"], r["end"]
        check(start == at, "%s: regions do not tile at %d" % (name, at))
        at = end
        p, entropies = expected_figures(data, start, end, size)
        where = "%s: region [%#x, %#x)" % (name, start, end)
        check(close(r["chi_square_p"], p), "%s: chi-square p %r, scipy %r" % (where, r["chi_square_p"], p))
        check(close(r["entropy_min"], min(entropies), 1e-9, 1e-9),
              "%s: lowest entropy %r, expected %r" % (where, r["entropy_min"], min(entropies)))
        check(close(r["entropy_max"], max(entropies), 1e-9, 1e-9),
              "%s: highest entropy %r, expected %r" % (where, r["entropy_max"], max(entropies)))
        mean = sum(entropies) / len(entropies)
        check(close(r["entropy"], mean, 1e-9, 1e-9),
              "%s: mean entropy %r, expected %r" % (where, r["entropy"], mean))
        if r["uniformity_p"] is not None:
            family = region_family(data, start, end, size)
            check(close_p(r["uniformity_p"], family),
                  "%s: uniformity p %r, scipy %r" % (where, r["uniformity_p"], family))
            if r["codec"] is None:
                check((r["class"] == "compressed") == (family < LEVEL),
                      "%s: class %s, p %r" % (where, r["class"], family))
        elif r["codec"] is None:
            check(r["class"] not in HIGH, "%s: %s without a uniformity p" % (where, r["class"]))
        text_bytes = sum(max(0, min(end, b) - max(start, a)) for a, b in text_spans)
        if 2 * text_bytes > end - start:
            check(r["class"] not in HIGH, "%s: mostly text, called %s" % (where, r["class"]))
        if r["class"] == "random" and r["codec"] is None:
            first = bisect.bisect_left(offsets, start)
            inside = [b for b in doc["blocks"][first:bisect.bisect_left(offsets, end)]
                      if b["offset"] + b["length"] <= end and b["class"] in HIGH]
            c = sum(1 for b in inside if b["class"] == "compressed")
            share_p = float(stats.binom.sf(c - 1, len(inside), LEVEL)) if c else 1.0
            check(share_p >= BLOCK_SHARE_LEVEL,
                  "%s: random with %d compressed blocks of %d (p %r)" % (where, c, len(inside), share_p))
    check(at == len(data), "%s: regions end at %d of %d" % (name, at, len(data)))
    # The console lists the same regions, one line each.
    console = run(*[w for w in words if w != "-json"]).decode()
    lines = [l for l in console.splitlines() if l.strip().startswith("0x")]
    check(len(lines) == len(doc["regions"]),
          "%s: %d console lines, %d regions" % (name, len(lines), len(doc["regions"])))
    # Through a pipe (no second read of a partial block: the last bytes
    # kept serve), the same regions.
    if block:
        with open(path, "rb") as f:
            piped = subprocess.run([skorvan, "-f", "/dev/stdin", "-map", block], stdin=f,
                                   check=True, capture_output=True).stdout.decode()
        check(piped[piped.index("start"):] == console[console.index("start"):],
              "%s: the map through a pipe differs" % name)
    return doc


def composite(d):
    header = text(300, 1)
    body = text(600000, 2)
    with open(os.path.join(d, "body"), "wb") as f:
        f.write(body)
    xz = run("xz", "-6", "-c", os.path.join(d, "body"))
    aes = run("openssl", "enc", "-aes-256-ctr", "-K", "00" * 32, "-iv", "11" * 16,
              "-in", os.path.join(d, "body"))[:300000]
    short = text(60, 3)
    gz = run("gzip", "-9", "-n", "-c", os.path.join(d, "body"))
    parts = [header, xz, aes, short, gz, bytes(70000)]
    data = b"".join(parts)
    spans = []
    at = 0
    for i, part in enumerate(parts):
        if i in (0, 3):
            spans.append((at, at + len(part)))
        at += len(part)
    path = os.path.join(d, "composite.bin")
    with open(path, "wb") as f:
        f.write(data)
    check_whole_files(SKORVAN, d, {"text": body[:100000], "xz": xz, "aes": aes, "gzip": gz[4096:],
                                   "ramp": bytes(range(256)) * 64})
    return path, spans, (len(header), len(header) + len(xz)), \
        (len(header) + len(xz) + len(aes) + len(short), len(data) - 70000)


def aes(d, name, n, iv):
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(n))
    return run("openssl", "enc", "-aes-256-ctr", "-K", "00" * 32, "-iv", iv * 16,
               "-in", os.path.join(d, name))


def headerless_composite(d):
    """AES stretches around codec output whose first 4 KiB are cut off (no
    stream to find; the first piece with AES on both sides), and short
    texts. Returns the path, the text spans and
    the codec pieces' spans."""
    source = os.path.join(d, "body")
    zstd = run("zstd", "-19", "-q", "-c", source)[4096:4096 + 65536]
    deflate = run("gzip", "-9", "-n", "-c", source)[4096:4096 + 131072]
    parts = [("aes", aes(d, "a1", 1 << 20, "21")), ("codec", zstd), ("aes", aes(d, "a2", 1 << 18, "22")),
             ("text", text(3000, 5)), ("codec", deflate), ("aes", aes(d, "a3", 1 << 17, "23")),
             ("text", text(200, 7)), ("aes", aes(d, "a4", 1 << 16, "24"))]
    spans = {"text": [], "codec": []}
    at = 0
    for kind, part in parts:
        if kind in spans:
            spans[kind].append((at, at + len(part)))
        at += len(part)
    path = os.path.join(d, "headerless.bin")
    with open(path, "wb") as f:
        f.write(b"".join(part for _, part in parts))
    return path, spans["text"], spans["codec"]


def check_whole_files(skorvan, d, parts):
    """-json -f and the scan: the whole file's uniformity p and class."""
    for name, data in parts.items():
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(data)
        whole = json.loads(run(skorvan, "-json", "-f", path))
        record = json.loads(run(skorvan, "-scan", path).decode().splitlines()[0])
        high = whole["class"] in HIGH
        family = battery(data)[3] if high else None
        for doc, what in ((whole, "-json -f"), (record, "-scan")):
            where = "%s %s" % (what, name)
            check(doc["class"] == whole["class"], "%s: class %s" % (where, doc["class"]))
            if not high:
                check(doc["uniformity_p"] is None, "%s: uniformity p %r" % (where, doc["uniformity_p"]))
                continue
            check(doc["uniformity_p"] is not None and close_p(doc["uniformity_p"], family),
                  "%s: uniformity p %r, scipy %r" % (where, doc["uniformity_p"], family))
            check((doc["class"] == "compressed") == (family < LEVEL), "%s: class %s, p %r" % (where, doc["class"], family))


def debian_archive(d):
    cached = sorted((os.path.getsize(p), p) for p in glob.glob("/var/cache/apt/archives/*.deb")
                    if 200000 <= os.path.getsize(p) <= 4000000)
    if cached:
        return cached[0][1]
    root = os.path.join(d, "pkg")
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr", "share", "demo"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: demo\nVersion: 1.0\nArchitecture: all\nMaintainer: Demo <demo@example.org>\n"
                "Description: demo\n demo\n")
    with open(os.path.join(root, "usr", "share", "demo", "text"), "wb") as f:
        f.write(text(2000000, 4))
    path = os.path.join(d, "demo.deb")
    run("dpkg-deb", "-Zxz", "--root-owner-group", "-b", root, path)
    return path


def ar_headers(path):
    """The spans of the archive's own text: its magic and member headers."""
    data = open(path, "rb").read()
    spans = [(0, 8)]
    at = 8
    while at + 60 <= len(data):
        spans.append((at, at + 60))
        size = int(data[at + 48:at + 58].decode().strip())
        at += 60 + size + (size & 1)
    return spans


SKORVAN = None


def main():
    global SKORVAN
    skorvan = SKORVAN = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        path, spans, xz_span, gz_span = composite(d)
        for block in ("4K", None):
            doc = check_map(skorvan, path, block, spans)
            codecs = {(r["start"], r["end"]): r["codec"] for r in doc["regions"] if r["codec"]}
            check(codecs.get(xz_span) == "xz", "composite: no xz region at %r: %r" % (xz_span, codecs))
            check(codecs.get(gz_span) == "gzip", "composite: no gzip region at %r: %r" % (gz_span, codecs))
        path, texts, pieces = headerless_composite(d)
        for block in ("4K", None):
            doc = check_map(skorvan, path, block, texts)
            for a, b in pieces:
                held = sum(min(b, r["end"]) - max(a, r["start"]) for r in doc["regions"]
                           if r["class"] == "compressed" and r["start"] < b and r["end"] > a)
                check(held >= 0.9 * (b - a), "headerless composite at %s: [%#x, %#x) is %d bytes "
                      "compressed of %d" % (block or "default", a, b, held, b - a))
        deb = debian_archive(d)
        for block in ("4K", None):
            doc = check_map(skorvan, deb, block, ar_headers(deb))
            check(sum(1 for r in doc["regions"] if r["codec"]) >= 2,
                  "%s: fewer than two streams found" % deb)
    for failure in FAILURES:
        print("FAIL:", failure)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
