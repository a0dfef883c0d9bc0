# SPDX-License-Identifier: Apache-2.0
"""Shared by the scan tests: the tree every scan test walks, and the figures
of a file computed without the program (coreutils digests, Python maths)."""

import json
import math
import os
import random
import stat
import subprocess
import tempfile

# Name -> bytes of the regular files of the test tree, paths relative to its
# root. Names hold spaces, a newline and bytes that are not UTF-8.
def tree_files():
    rng = random.Random(14)
    text = b"".join(b"line %d of a plain text file, with words\n" % i for i in range(3000))
    with open("/bin/true", "rb") as f:
        elf = f.read()
    return {
        b"empty": b"",
        b"one byte": b"x",
        b"text.txt": text,
        b"elf/true": elf,
        b"pe/tiny.exe": minimal_pe(),
        b"elf/overlapping.o": overlapping_elf(),
        b"random/r1m.bin": bytes(rng.getrandbits(8) for _ in range(1 << 20)),
        b"random/odd 257 k.bin": bytes(rng.getrandbits(8) for _ in range(257 * 1024 + 3)),
        b"zeros/z.bin": bytes(600000),
        b"nested/a/b/c/deep.txt": text[:1000],
        b"names/with space": b"space\n",
        b"names/new\nline": b"newline\n",
        b"names/bad\xff\xfebytes": b"not utf-8\n",
        b"names/caf\xc3\xa9": b"utf-8 accent\n",
    }


def minimal_pe():
    """A small PE32 image with one section, enough for a format reader."""
    import struct
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 64)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    opt = bytearray(224)
    struct.pack_into("<H", opt, 0, 0x10B)          # PE32
    struct.pack_into("<I", opt, 16, 0x1000)        # entry point
    struct.pack_into("<I", opt, 28, 0x400000)      # image base
    struct.pack_into("<II", opt, 32, 0x1000, 0x200)  # section / file alignment
    struct.pack_into("<I", opt, 56, 0x2000)        # size of image
    struct.pack_into("<I", opt, 60, 0x200)         # size of headers
    struct.pack_into("<H", opt, 68, 3)             # console subsystem
    struct.pack_into("<I", opt, 92, 16)            # data directories
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x200, 0x1000, 0x200, 0x200,
                          0, 0, 0, 0, 0x60000020)
    headers = bytes(dos) + b"PE\0\0" + coff + bytes(opt) + section
    headers += bytes(0x200 - len(headers))
    code = bytes([0xC3]) + bytes(range(256))[1:] + bytes(0x100)
    return headers + code


def overlapping_elf():
    """A small ELF64 object whose eight sections each claim the whole file:
    sections over the same bytes many times, as crafted files have them."""
    import struct
    names = b"\0.shstrtab\0" + b"".join(b".s%d\0" % i for i in range(8))
    body = names + bytes(range(256)) * 4
    shoff = 64 + len(body)
    count = 10  # the null section, .shstrtab, eight overlapping ones
    size = shoff + 64 * count
    header = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack(
        "<HHIQQQIHHHHHH", 1, 62, 1, 0, 0, shoff, 0, 64, 0, 0, 64, count, 1)
    sections = bytes(64)
    sections += struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, 64, len(names), 0, 0, 1, 0)
    at = len(b"\0.shstrtab\0")
    for i in range(8):
        sections += struct.pack("<IIQQQQIIQQ", at, 1, 0, 0, 0, size, 0, 0, 1, 0)
        at += len(b".s%d\0" % i)
    return header + body + sections


def make_tree(root):
    """Writes the tree under `root`: the files above, and beside them a link
    to a file, a link to a folder, a dangling link and a FIFO, none of which
    a scan reads. Returns the files' paths as bytes, relative to root."""
    root = os.fsencode(root)
    files = tree_files()
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.symlink(b"text.txt", os.path.join(root, b"link-to-file"))
    os.symlink(b"random", os.path.join(root, b"link-to-folder"))
    os.symlink(b"nowhere", os.path.join(root, b"dangling"))
    os.mkfifo(os.path.join(root, b"nested/fifo"))
    return files


def record_path(record):
    """The path of a record as bytes, from path_hex when there is one."""
    if "path_hex" in record:
        return bytes.fromhex(record["path_hex"])
    return record["path"].encode("utf-8")


def run_scan(binary, args, user=None, timeout=120, stdout=subprocess.PIPE):
    """Runs skorvan -scan ARGS; returns (records, status, stderr)."""
    command = [binary, "-scan"] + list(args)
    if user is not None:
        command = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"] + command
    done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, timeout=timeout)
    records = []
    if stdout is subprocess.PIPE:
        for line in done.stdout.split(b"\n")[:-1]:
            records.append(json.loads(line))
        assert done.stdout == b"" or done.stdout.endswith(b"\n")
    return records, done.returncode, done.stderr


def coreutils_digest(tool, path):
    with open(path, "rb") as f:
        out = subprocess.run([tool], stdin=f, stdout=subprocess.PIPE, check=True).stdout
    return out.split()[0].decode()


def upper_gamma_q(a, x):
    """The regularized upper incomplete gamma function Q(a, x): a series
    below a + 1, a continued fraction (modified Lentz) above."""
    if x <= 0:
        return 1.0
    log_front = a * math.log(x) - x - math.lgamma(a)
    if x < a + 1:
        term = total = 1.0 / a
        n = a
        while abs(term) > abs(total) * 1e-17:
            n += 1
            term *= x / n
            total += term
        return 1.0 - total * math.exp(log_front)
    tiny = 1e-300
    b = x + 1 - a
    c = 1 / tiny
    d = 1 / b
    h = d
    for i in range(1, 100000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = tiny if abs(d) < tiny else d
        c = b + an / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < 1e-16:
            break
    return math.exp(log_front) * h


def expected_figures(path):
    """What a scan record must hold for the file at `path`."""
    with open(path, "rb") as f:
        data = f.read()
    figures = {
        "md5": coreutils_digest("md5sum", path),
        "sha256": coreutils_digest("sha256sum", path),
    }
    figures.update(expected_figures_of(data))
    return figures


def expected_figures_of(data):
    """The size and figures of `data`, computed here."""
    n = len(data)
    figures = {"size": n}
    if n == 0:
        figures.update(entropy=None, chi_square=None, chi_square_p=None)
        return figures
    counts = [0] * 256
    for b in data:
        counts[b] += 1
    expected = n / 256
    chi = sum((c - expected) ** 2 / expected for c in counts)
    figures.update(
        entropy=-sum(c / n * math.log2(c / n) for c in counts if c),
        chi_square=chi,
        chi_square_p=upper_gamma_q(127.5, chi / 2),
        byte_mean=sum(v * c for v, c in enumerate(counts)) / n,
        monte_carlo_pi=monte_carlo_pi(data),
    )
    return figures


def monte_carlo_pi(data):
    """4 x the share of 6-byte groups, read as two 24-bit big-endian
    coordinates, that fall inside the circle of radius 2^24 - 1."""
    groups = len(data) // 6
    if groups == 0:
        return None
    radius2 = (2 ** 24 - 1) ** 2
    inside = 0
    for g in range(groups):
        x = int.from_bytes(data[6 * g:6 * g + 3], "big")
        y = int.from_bytes(data[6 * g + 3:6 * g + 6], "big")
        inside += x * x + y * y <= radius2
    return 4 * inside / groups


def make_scratch(label):
    path = tempfile.mkdtemp(prefix="skorvan-%s-" % label)
    os.chmod(path, 0o755)
    return path


def close_enough(got, want):
    if want is None or got is None:
        return got is want
    if isinstance(want, (int, str)) and not isinstance(want, bool):
        return got == want
    return math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-12)
