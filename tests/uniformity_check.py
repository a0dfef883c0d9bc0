#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The uniformity battery's sums and p values against numpy and scipy.

Usage: uniformity_check.py POWER_TABLE_DRIVER

For fixed inputs of small and large length (seeded pseudo-random bytes,
gzip -9 output made here with gzip, text, zeros), the driver's --p report
is compared with the same statistics computed here from the bytes: the bits
unpacked by numpy, the tails from scipy.stats.
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import numpy as np
from scipy import stats

LEVEL = 0.005
CHUNK = 64
LUMPY = 23


def two_sided(k, n):
    if n == 0:
        return 1.0
    return stats.binomtest(int(k), int(n), 0.5).pvalue


def expected(data):
    b = np.frombuffer(data, dtype=np.uint8)
    n = len(b)
    bits = np.unpackbits(b, bitorder="little").astype(np.int64)
    transitions = int((bits[1:] != bits[:-1]).sum())
    changes = int(np.unpackbits(b[1:] ^ b[:-1]).sum())
    whole = n // CHUNK
    ones = bits[: whole * CHUNK * 8].reshape(whole, CHUNK * 8).sum(axis=1)
    lumpy = int((np.abs(ones - 256) >= LUMPY).sum())
    counts = np.bincount(b, minlength=256).astype(float)
    e = n / 256
    chi = float(((counts - e) ** 2 / e).sum())
    q = 2 * stats.binom.sf(256 + LUMPY - 1, 512, 0.5)
    p = {
        "byte_counts": float(stats.chi2.sf(chi, 255)),
        "ones": two_sided(bits.sum(), 8 * n),
        "transitions": two_sided(transitions, 8 * n - 1),
        "byte_changes": two_sided(changes, 8 * (n - 1)),
        "lumpy_chunks": 1.0 if lumpy == 0 else float(stats.binom.sf(lumpy - 1, whole, q)),
    }
    # Holm's step-down adjustment, written out.
    names = sorted(p, key=lambda k: p[k])
    m = len(names)
    adjusted, running = {}, 0.0
    for i, name in enumerate(names):
        running = max(running, min(1.0, (m - i) * p[name]))
        adjusted[name] = running
    sums = {"length": n, "transitions": transitions, "byte_changes": changes,
            "chunks": whole, "lumpy_chunks": lumpy}
    return sums, p, adjusted, min(adjusted.values())


def close(a, b):
    # Both libraries give 0 where the tail lies below the smallest double.
    if a < 1e-290 and b < 1e-290:
        return True
    return math.isclose(a, b, rel_tol=1e-8, abs_tol=0.0)


def main():
    driver = sys.argv[1]
    rng = random.Random(20261214)
    # Text of words drawn at random: its gzip output is close enough to
    # random that a 4 KiB piece gives p values between the extremes.
    words = [bytes(rng.choices(b"etaoinshrdlucmfwypvbgkjqxz", k=rng.randint(1, 9))) for _ in range(3000)]
    text = b" ".join(rng.choice(words) for _ in range(200000))
    gz = subprocess.run(["gzip", "-9", "-n", "-c"], input=text, stdout=subprocess.PIPE, check=True).stdout
    inputs = {
        "random 2": rng.randbytes(2),
        "random 37": rng.randbytes(37),
        "random 512": rng.randbytes(512),
        "random 4096": rng.randbytes(4096),
        "random 1 MiB": rng.randbytes(1 << 20),
        "gzip 4 KiB": gz[4096:8192],
        "gzip whole": gz[4096:],
        "text 3000": text[:3000],
        "zeros 100": bytes(100),
    }
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, data in inputs.items():
            path = os.path.join(folder, "input")
            with open(path, "wb") as f:
                f.write(data)
            out = subprocess.run([driver, "--p", path], stdout=subprocess.PIPE, check=True, text=True).stdout
            got = {}
            for line in out.splitlines():
                key, *values = line.split()
                got[key] = values
            sums, p, adjusted, family = expected(data)
            problems = []
            for key, value in sums.items():
                if int(got["sum_" + key][0]) != value:
                    problems.append(f"{key} {got['sum_' + key][0]}, expected {value}")
            for key in p:
                if not close(float(got[key][0]), p[key]):
                    problems.append(f"{key} p {got[key][0]}, expected {p[key]!r}")
                if not close(float(got[key][1]), adjusted[key]):
                    problems.append(f"{key} adjusted p {got[key][1]}, expected {adjusted[key]!r}")
            if not close(float(got["family_p"][0]), family):
                problems.append(f"family p {got['family_p'][0]}, expected {family!r}")
            if int(got["rejects"][0]) != (family < LEVEL):
                problems.append(f"rejects {got['rejects'][0]} with family p {family!r}")
            print(f"{name}: family p {family:.6g}" + ("" if not problems else " FAILED"))
            for problem in problems:
                print("  " + problem)
            failures += bool(problems)
    # The whole gzip stream is long enough to be told from random; the
    # pseudo-random inputs are not.
    for name, want in (("gzip whole", True), ("random 1 MiB", False)):
        _, _, _, family = expected(inputs[name])
        if (family < LEVEL) != want:
            print(f"{name}: family p {family} on the wrong side of {LEVEL}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
