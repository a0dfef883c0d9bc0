#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Makes files dense with codec headers, built to slow the stream finder.

Usage: make-dense.py SIZE FOLDER [NAME...]

Writes SIZE bytes of each (or of the NAMEs given: gzip, ..., mixed) into
FOLDER (a file of that size that exists is kept):
  dense-gzip.bin    a gzip member header (1f 8b 08 00 ...), repeated
  dense-zlib.bin    a zlib header pair (78 9c 78 da), repeated
  dense-bzip2.bin   a bzip2 stream and block header (BZh91AY&SY), repeated
  dense-xz.bin      an xz stream header (with its CRC-32), repeated
  dense-zstd.bin    the zstd magic (28 b5 2f fd), repeated
  dense-lz4.bin     an lz4 frame header (04 22 4d 18 64 70 b9), repeated
  dense-zip.bin     a zip local file header (deflate, no name), repeated
  dense-stored.bin  copies of one 65,541-byte piece, each both the start of
                    a zlib stream and a stored deflate block of the stream
                    begun before it: every copy starts a stream that runs
                    to the end of the file and never ends
  dense-mixed.bin   the headers above in a seeded random order
The bytes between headers are none; the stored pieces hold seeded random
bytes. The same SIZE always gives the same files.
"""
import os
import random
import struct
import sys

HEADERS = {
    "gzip": bytes.fromhex("1f8b0800000000000003"),
    "zlib": bytes.fromhex("789c78da"),
    "bzip2": b"BZh91AY&SY",
    "xz": bytes.fromhex("fd377a585a000004e6d6b446"),
    "zstd": bytes.fromhex("28b52ffd"),
    "lz4": bytes.fromhex("04224d186470b9"),
    # Signature, version 20, no flags, deflate, time and date, CRC-32 and
    # sizes zero, no name, no extra field.
    "zip": b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 8, 0, 0, 0, 0, 0, 0, 0),
}


def stored_piece(r):
    # Read from its first byte: a zlib header (78 01), a stored block (00)
    # of 65,534 bytes (fe ff, then 01 00). Read on from the piece before it:
    # a stored block (78) of 1 byte (01 00, fe ff), the byte 01, a stored
    # block (00) of 65,530 bytes (fa ff, 05 00). Both end where the next
    # piece starts.
    head = bytes.fromhex("780100feff0100") + struct.pack("<HH", 65530, 65530 ^ 0xFFFF)
    return head + r.randbytes(65541 - len(head))


def make(name, size, folder):
    path = os.path.join(folder, "dense-%s.bin" % name)
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    r = random.Random(31)
    out = bytearray()
    if name == "stored":
        piece = stored_piece(r)
        while len(out) < size:
            out += piece
    elif name == "mixed":
        headers = list(HEADERS.values())
        while len(out) < size:
            out += r.choice(headers)
    else:
        header = HEADERS[name]
        out = bytearray(header * (size // len(header) + 1))
    with open(path + ".tmp", "wb") as f:
        f.write(out[:size])
    os.replace(path + ".tmp", path)


def main():
    size, folder = int(sys.argv[1]), sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    for name in sys.argv[3:] or list(HEADERS) + ["stored", "mixed"]:
        make(name, size, folder)


if __name__ == "__main__":
    main()
