#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every tracked source file names its licence: an SPDX-License-Identifier
line among its first five lines (after a shebang, if any).

Source files are those git tracks in SOURCE_DIR that are C or C++ (.cc, .h,
.c, .cpp, .hpp, .h.in), CMake (CMakeLists.txt, .cmake), Python, shell or
Perl (.py, .sh, .bash, .pl, or any file whose first line is a shebang naming
sh, bash, python or perl). Test data (fixtures, corpora, goldens) is none of
these and is left alone. Outside a git checkout the check is skipped
(status 77).

usage: spdx_check.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys

SUFFIXES = (".cc", ".h", ".c", ".cpp", ".hpp", ".h.in", ".cmake",
            ".py", ".sh", ".bash", ".pl")
SHEBANG = re.compile(rb"^#!\s*\S*/(?:env\s+)?(?:ba|da)?(?:sh|python3?|perl)\b")
SPDX = re.compile(rb"SPDX-License-Identifier:\s*[A-Za-z0-9.+-]+")
LINES = 5


def is_source(path, head):
    name = os.path.basename(path)
    return (name == "CMakeLists.txt" or name.endswith(SUFFIXES)
            or SHEBANG.match(head) is not None)


def main():
    root = sys.argv[1]
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode != 0:
        print("spdx_check: %s is not a git checkout; skipped" % root)
        return 77
    checked, missing = 0, []
    for rel in listed.stdout.decode().split("\0"):
        path = os.path.join(root, rel)
        if not rel or not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            head = b"".join(f.readline() for _ in range(LINES))
        if not is_source(rel, head):
            continue
        checked += 1
        if not SPDX.search(head):
            missing.append(rel)
    for rel in missing:
        print("no SPDX-License-Identifier line in the first %d lines: %s" % (LINES, rel))
    print("spdx_check: %d source files, %d without an SPDX line" % (checked, len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
