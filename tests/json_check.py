#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The JSON output, end to end.

1. The whole-file and range figures of real files (random bytes, text,
   machine code from /usr/bin, a constant file, tiny files, a point on the
   Monte Carlo circle) against the `ent` program's terse output (`ent -t`),
   run on the same bytes: size, entropy, chi-square, mean, Monte Carlo pi and
   serial correlation. ent prints six decimals; undefined figures are nan or
   -100000 there and must be null here.
2. ELF sections against ent run on each section's bytes.
3. Every document this test and the golden cases (tests/golden, words
   starting with -json) produce validates against docs/skorvan.schema.json,
   ends with exactly one newline and holds nothing else.

usage: json_check.py SKORVAN SCHEMA GOLDEN_DIR
"""
import json
import math
import os
import random
import subprocess
import sys
import tempfile

import jsonschema

SKORVAN, SCHEMA, GOLDEN = (os.path.abspath(p) for p in sys.argv[1:4])
VALIDATOR = jsonschema.Draft202012Validator(json.load(open(SCHEMA)))
FAILURES = []


def fail(why):
    FAILURES.append(why)
    print("FAIL:", why)


def document(text, label):
    """Parses one document and checks it against the schema."""
    if not text.endswith("\n") or text.count("\n") != 1:
        fail(f"{label}: not one line ended by a newline: {text[:200]!r}")
    try:
        doc = json.loads(text)
    except ValueError as e:
        fail(f"{label}: not JSON ({e}): {text[:200]!r}")
        return None
    errors = sorted(VALIDATOR.iter_errors(doc), key=str)
    if errors:
        fail(f"{label}: does not fit the schema: {errors[0].message}")
    return doc


def run(args, cwd=None):
    p = subprocess.run([SKORVAN, "-json"] + args, cwd=cwd, capture_output=True)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8", "replace")


def ent(path):
    """ent -t's figures: size, entropy, chi-square, mean, pi, serial correlation."""
    out = subprocess.run(["ent", "-t", path], capture_output=True, check=True, text=True).stdout
    fields = out.strip().splitlines()[1].split(",")
    return int(fields[1]), [float(x) for x in fields[2:7]]


def close(ours, theirs):
    """ours, printed as ent prints it (%f), agrees with ent's six decimals."""
    return abs(ours - theirs) <= 5.000001e-7 + 1e-12 * abs(theirs)


def compare(label, doc, path):
    size, (entropy, chi, mean, pi, scc) = ent(path)
    if doc.get("size", doc.get("length")) != size:
        fail(f"{label}: size {doc.get('size')} vs ent {size}")
    if size == 0:
        for key in ("entropy", "chi_square", "byte_mean", "monte_carlo_pi", "serial_correlation"):
            if doc[key] is not None:
                fail(f"{label}: {key} of no bytes is {doc[key]}, not null")
        return
    pairs = [("entropy", entropy), ("chi_square", chi), ("byte_mean", mean)]
    if math.isnan(pi):
        if doc["monte_carlo_pi"] is not None:
            fail(f"{label}: monte_carlo_pi {doc['monte_carlo_pi']} where ent has none")
    else:
        pairs.append(("monte_carlo_pi", pi))
    if scc == -100000:
        if doc["serial_correlation"] is not None:
            fail(f"{label}: serial_correlation {doc['serial_correlation']} where ent has none")
    else:
        pairs.append(("serial_correlation", scc))
    for key, theirs in pairs:
        ours = doc[key]
        if ours is None or not close(ours, theirs):
            fail(f"{label}: {key} {ours!r} vs ent {theirs!r}")
    print(f"ok {label}: {size} bytes, entropy {doc['entropy']}, pi {doc['monte_carlo_pi']}, "
          f"scc {doc['serial_correlation']}")


def machine_code(limit):
    found = []
    for name in sorted(os.listdir("/usr/bin")):
        path = os.path.join("/usr/bin", name)
        try:
            if os.path.isfile(path) and not os.path.islink(path) and os.path.getsize(path) > 20000:
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(path)
        except OSError:
            continue
        if len(found) == limit:
            break
    return found


def main():
    rng = random.Random(2024)
    scratch = tempfile.mkdtemp(prefix="skorvan-json-")
    files = {
        "random.bin": bytes(rng.getrandbits(8) for _ in range(300007)),
        "text.txt": open(os.path.join(os.path.dirname(SCHEMA), "..", "README.md"), "rb").read(),
        "constant.bin": b"A" * 1000,
        "zeros.bin": bytes(4096),
        "empty.bin": b"",
        "one.bin": b"\x80",
        "two.bin": b"ab",
        "five.bin": b"abcde",
        "six.bin": b"abcdef",
        "seven.bin": b"abcdefg",
        "on-circle.bin": b"\xff\xff\xff\x00\x00\x00" * 5 + b"\xff\xff\xfe\x00\x00\x01",
        b"\xc3\xa9t\xc3\xa9 \xff.bin": b"aab",  # UTF-8, then a byte that is not
    }
    paths = []
    for name, data in files.items():
        path = os.path.join(os.fsencode(scratch), name if isinstance(name, bytes) else name.encode())
        with open(path, "wb") as f:
            f.write(data)
        paths.append(os.fsdecode(path))
    paths += machine_code(4)

    # 1. Whole files and ranges against ent.
    for path in paths:
        status, out, _ = run(["-f", path])
        doc = document(out, path)
        if status != 0 or doc is None:
            fail(f"{path}: status {status}")
            continue
        compare(f"-f {os.path.basename(path)}", doc, path)
        size = os.path.getsize(path)
        for start, end in ((0, size), (size // 3, size - size // 5), (1, min(size, 8))):
            if start > end:
                continue
            status, out, _ = run(["-f", path, "-range", str(start), str(end)])
            doc = document(out, f"{path} -range {start} {end}")
            if doc is None or status != 0:
                fail(f"{path} -range {start} {end}: status {status}")
                continue
            with tempfile.NamedTemporaryFile(dir=scratch) as piece:
                with open(path, "rb") as f:
                    f.seek(start)
                    piece.write(f.read(end - start))
                piece.flush()
                compare(f"-range {start} {end} of {os.path.basename(path)}", doc, piece.name)

    # A name that is not UTF-8 is carried in path_hex.
    odd = [p for p in paths if "\udcff" in p][0]
    doc = json.loads(run(["-f", odd])[1])
    if bytes.fromhex(doc.get("path_hex", "")) != os.fsencode(odd):
        fail(f"path_hex {doc.get('path_hex')!r} does not give the name back")

    # 2. ELF sections against ent on each section's bytes.
    for path in machine_code(2):
        status, out, _ = run(["-elf", path])
        doc = document(out, f"-elf {path}")
        if doc is None or status != 0:
            fail(f"-elf {path}: status {status}")
            continue
        data = open(path, "rb").read()
        checked = 0
        for section in doc["sections"]:
            piece = data[section["offset"]:section["offset"] + section["size"]]
            if section["type"] == "NOBITS" or len(piece) != section["size"] or not piece:
                continue
            with tempfile.NamedTemporaryFile(dir=scratch) as f:
                f.write(piece)
                f.flush()
                size, (entropy, chi, mean, _, _) = ent(f.name)
            for key, theirs in (("entropy", entropy), ("chi_square", chi), ("byte_mean", mean)):
                if not close(section[key], theirs):
                    fail(f"-elf {path} [{section['index']}] {section['name']}: {key} "
                         f"{section[key]} vs ent {theirs}")
            checked += 1
        print(f"ok -elf {path}: {checked} sections checked against ent")

    # 3. Every other command and every failure fits the schema.
    for args, want_status in (
        (["-f", paths[0], "-graph", "1", "3"], 0),
        (["-f", paths[0], "-graph", "0", "7"], 0),
        (["-elf", paths[1]], 0),
        (["-f", paths[0], "-map"], 0),
        (["-f", paths[-1], "-map", "1K"], 0),
        (["-f", paths[0], "-map", "64", "-page", "m.html"], 0),
        (["-f", "/nonexistent", "-map"], 1),
        (["-f", paths[0], "-map", "0"], 1),
        (["-sections", paths[-1]], 0),
        (["-sections", paths[0]], 0),
        (["-f", "/nonexistent"], 1),
        (["-f", "/proc/self/mem"], 1),
        (["-f", paths[0], "-range", "5", "2"], 1),
        (["-elf", "/nonexistent"], 1),
        (["-f", "/proc/version", "-graph", "1", "1"], 0),
        ([], 1),
        (["-h"], 1),
        (["-zzz"], 0),
    ):
        status, out, _ = run(args, cwd=scratch)
        document(out, " ".join(args))
        if status != want_status:
            fail(f"-json {' '.join(args)}: status {status}, not {want_status}")
    count = 0
    for name in sorted(os.listdir(GOLDEN)):
        text = open(os.path.join(GOLDEN, name), encoding="utf-8", errors="surrogateescape").read()
        if not text.startswith("args: -json"):
            continue
        out = text.split("--- stdout\n", 1)[1].split("--- stderr\n", 1)[0]
        document(out, name)
        count += 1
    print(f"ok {count} golden JSON cases fit the schema")
    subprocess.run(["rm", "-rf", scratch])
    if FAILURES:
        print(f"{len(FAILURES)} failures")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
