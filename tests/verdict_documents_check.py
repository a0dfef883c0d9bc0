#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The uniformity battery's verdict in the -range and -sections documents,
against numpy and scipy.

Usage: verdict_documents_check.py SKORVAN

A file made here (text, AES-256-CTR output from openssl, gzip -9 output with
its first 4 KiB cut off, zeros, a few random bytes) is measured with
-json -f FILE -range over pieces of small and large length: each piece's
uniformity_p is the battery's family-wise p value of its bytes computed here
(tests/uniformity_check.py: numpy's bits, scipy's tails), null below high
entropy, and its class follows it. The console -range keeps its class by the
chi-square p (its output does not change).

An ELF made here with objcopy (a copy of /usr/bin/true with sections of
AES output, gzip output, 600 random bytes and text added), and a few
libraries from /usr/lib, through -json -sections: every section, the
headers and the overlay have the battery's p value of their own bytes where
they are of high entropy, null otherwise, and their class follows it; the
summary counts the bytes by those classes, and the console lists the same
class for each section.
"""
import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uniformity_check import close, expected  # noqa: E402

LEVEL = 0.005
HIGH = ("compressed", "random")
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def check_verdict(doc, data, where):
    """doc's uniformity_p and class against the battery over `data`."""
    if doc["class"] not in HIGH:
        check(doc["uniformity_p"] is None, "%s: %s with a uniformity p" % (where, doc["class"]))
        return
    family = expected(data)[3]
    check(doc["uniformity_p"] is not None and close(doc["uniformity_p"], family),
          "%s: uniformity p %r, scipy %r" % (where, doc["uniformity_p"], family))
    check((doc["class"] == "compressed") == (family < LEVEL),
          "%s: class %s with p %r" % (where, doc["class"], family))


def text(n):
    """Words drawn at random (seeded): gzip output of it is dense, but not
    as dense as random bytes."""
    rng = random.Random(20261215)
    words = [bytes(rng.choices(b"etaoinshrdlucmfwypvbgkjqxz", k=rng.randint(1, 9))) for _ in range(3000)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


def aes(d, n):
    path = os.path.join(d, "zeros")
    with open(path, "wb") as f:
        f.write(bytes(n))
    return run("openssl", "enc", "-aes-256-ctr", "-K", "00" * 32, "-iv", "33" * 16, "-in", path)


def check_ranges(skorvan, d, parts):
    data = b"".join(parts.values())
    path = os.path.join(d, "ranges.bin")
    with open(path, "wb") as f:
        f.write(data)
    spans = {}
    at = 0
    for name, part in parts.items():
        spans[name] = (at, at + len(part))
        at += len(part)
    a, b = spans["aes"]
    g, h = spans["gzip"]
    pieces = {
        "text": spans["text"], "zeros": spans["zeros"], "random 600": spans["random"],
        "aes 37": (a, a + 37), "aes 512": (a + 100, a + 612), "aes 4096": (a + 5, a + 4101),
        "aes whole": (a, b), "gzip 4096": (g, g + 4096), "gzip whole": (g, h),
        "aes and gzip": (a, h), "whole file": (0, len(data)),
    }
    for name, (start, end) in pieces.items():
        doc = json.loads(run(skorvan, "-json", "-f", path, "-range", str(start), str(end)))
        check_verdict(doc, data[start:end], "-range %s" % name)
        console = run(skorvan, "-f", path, "-range", str(start), str(end)).decode()
        check("uniformity" not in console, "-range %s: the console changed" % name)
    # The pieces that must be told apart at these lengths.
    for name, want in (("gzip whole", "compressed"), ("aes whole", "random")):
        start, end = pieces[name]
        doc = json.loads(run(skorvan, "-json", "-f", path, "-range", str(start), str(end)))
        check(doc["class"] == want, "-range %s: %s" % (name, doc["class"]))


def console_classes(skorvan, path):
    """Each numbered section's class on the console, by section index."""
    out = run(skorvan, "-sections", path).decode(errors="replace")
    classes = {}
    index = None
    for line in out.splitlines():
        words = line.split()
        if words and words[0].startswith("[") and words[0].endswith("]"):
            index = int(words[0][1:-1]) if words[0][1:-1].isdigit() else None
        elif index is not None and words[:3] == ["-", "Class", ":"]:
            classes[index] = words[3]
    return classes


def check_sections(skorvan, path, where, wanted=None):
    data = open(path, "rb").read()
    doc = json.loads(run(skorvan, "-json", "-sections", path))
    dense = {"compressed": 0, "random": 0}
    named = {}
    ranges = [("section %s" % s["name"], s) for s in doc["sections"]]
    ranges += [(key, doc[key]) for key in ("headers", "overlay") if doc[key]]
    for name, r in ranges:
        if r["size"] == 0:
            continue
        check_verdict(r, data[r["offset"]:r["offset"] + r["size"]], "%s: %s" % (where, name))
    for s in doc["sections"]:
        named[s["name"]] = s
        if s["class"] in dense:
            dense[s["class"]] += s["size"]
    check(doc["summary"]["compressed_bytes"] == dense["compressed"] and
          doc["summary"]["random_bytes"] == dense["random"],
          "%s: summary %r, classes give %r" % (where, doc["summary"], dense))
    console = console_classes(skorvan, path)
    for s in doc["sections"]:
        if s["class"] is not None and s["index"] in console:
            check(console[s["index"]] == s["class"], "%s: section %s is %s on the console, %s in JSON"
                  % (where, s["name"], console[s["index"]], s["class"]))
    for name, want in (wanted or {}).items():
        check(name in named and named[name]["class"] == want,
              "%s: section %s is %s, expected %s" % (where, name, named.get(name, {}).get("class"), want))


def main():
    skorvan = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        body = text(400000)
        with open(os.path.join(d, "body"), "wb") as f:
            f.write(body)
        gz = run("gzip", "-9", "-n", "-c", os.path.join(d, "body"))[4096:]
        cipher = aes(d, 200000)
        random_bytes = aes(d, 600 + 4096)[4096:]
        check_ranges(skorvan, d, {"text": body[:3000], "aes": cipher, "gzip": gz,
                                  "zeros": bytes(1000), "random": random_bytes})
        # An ELF with sections added.
        elf = os.path.join(d, "with-sections.elf")
        shutil.copy("/usr/bin/true", elf)
        added = {".aes": cipher[:65536], ".gz": gz[:65536], ".small": random_bytes, ".note_text": body[:5000]}
        words = ["objcopy"]
        for name, payload in added.items():
            payload_path = os.path.join(d, "payload" + name)
            with open(payload_path, "wb") as f:
                f.write(payload)
            words += ["--add-section", "%s=%s" % (name, payload_path),
                      "--set-section-flags", "%s=noload,readonly" % name]
        run(*(words + [elf]))
        check_sections(skorvan, elf, "objcopy ELF",
                       {".aes": "random", ".gz": "compressed", ".note_text": "medium"})
        # Libraries nobody here wrote: their few high-entropy sections.
        libraries = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*"), key=os.path.getsize)
        for path in [p for p in libraries if os.path.getsize(p) > 200000][:4]:
            check_sections(skorvan, path, os.path.basename(path))
    for failure in FAILURES:
        print("FAIL:", failure)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
