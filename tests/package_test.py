#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The .deb, end to end: built by CPack from this build tree, unpacked with
dpkg -x into a temporary folder, and checked as a user would meet it.

- The control fields: name, version (the project's, Debian revision 1),
  section, the libraries found by dpkg-shlibdeps, python3-distributed
  recommended.
- Every file in its place: the program, skorvan-scan-cluster, both man
  pages, the bash completion, the schema, the copyright file.
- The unpacked program runs: --version prints "skorvan VERSION".
- The man pages render with man --warnings and no warning, and skorvan(1)
  and skorvan-scan-cluster(1) have their sections (the latter its TLS
  options, statuses and a tls:// example first).
- The completion loads in bash (with bash-completion) and completes, the
  command words from the unpacked program's --help.
- The installed schema validates a document of the unpacked program and
  rejects a broken one.
- lintian reports no error (its warnings are printed).

usage: package_test.py CPACK CPACK_CONFIG PROJECT_VERSION
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

CPACK, CPACK_CONFIG, VERSION = sys.argv[1:4]
FAILURES = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        FAILURES.append(what)


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def build_package(out):
    done = run([CPACK, "-G", "DEB", "--config", CPACK_CONFIG, "-B", out])
    debs = glob.glob(os.path.join(out, "*.deb"))
    if done.returncode != 0 or len(debs) != 1:
        sys.exit("cpack failed (status %d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
    return debs[0]


def check_control(deb):
    fields = {}
    for name in ("Package", "Version", "Section", "Depends", "Recommends", "Maintainer"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == "skorvan", "Package: skorvan")
    check(fields["Version"] == VERSION + "-1", "Version: %s-1 (got %s)" % (VERSION, fields["Version"]))
    check(fields["Section"] == "utils", "Section: utils")
    depends = [d.split()[0] for d in fields["Depends"].split(", ")]
    for lib in ("libc6", "libelf1", "libssl3", "libstdc++6", "python3"):
        check(lib in depends, "Depends names %s (%s)" % (lib, fields["Depends"]))
    check(fields["Recommends"] == "python3-distributed, python3-cryptography",
          "Recommends: python3-distributed, python3-cryptography")
    check("@" in fields["Maintainer"], "Maintainer has an address")


def check_files(root):
    expected = {
        "usr/bin/skorvan": True,
        "usr/bin/skorvan-scan-cluster": True,
        "usr/share/man/man1/skorvan.1.gz": False,
        "usr/share/man/man1/skorvan-scan-cluster.1.gz": False,
        "usr/share/bash-completion/completions/skorvan": False,
        "usr/share/skorvan/skorvan.schema.json": False,
        "usr/share/doc/skorvan/copyright": False,
        "usr/share/doc/skorvan/changelog.Debian.gz": False,
    }
    for rel, executable in expected.items():
        path = os.path.join(root, rel)
        check(os.path.isfile(path) and os.access(path, os.X_OK) == executable,
              "%s is there%s" % (rel, ", executable" if executable else ", not executable"))


def check_version(skorvan):
    done = run([skorvan, "--version"])
    check(done.returncode == 0 and done.stdout == "skorvan %s\n" % VERSION and not done.stderr,
          "--version prints 'skorvan %s' (got %r, status %d)" % (VERSION, done.stdout, done.returncode))


def check_man_pages(root):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    for page in ("skorvan.1.gz", "skorvan-scan-cluster.1.gz"):
        done = run(["man", "--warnings", "-l", os.path.join(root, "usr/share/man/man1", page)],
                   env=env)
        check(done.returncode == 0 and done.stdout and not done.stderr,
              "man --warnings -l %s: no warning (%s)" % (page, done.stderr.strip()))
        if page == "skorvan.1.gz":
            text = done.stdout
            for heading in ("NAME", "SYNOPSIS", "EXIT STATUS", "JSON OUTPUT", "EXAMPLES",
                            "FILES", "SEE ALSO"):
                check("\n%s\n" % heading in text, "skorvan(1) has %s" % heading)
            for word in ("-f", "-range", "-graph", "-map", "-streams", "-elf", "-sections", "-report",
                         "-scan", "-json", "--help", "--version", "md5sum(1)", "ent(1)", "readelf(1)",
                         "/usr/share/skorvan/skorvan.schema.json"):
                check(word in text, "skorvan(1) mentions %s" % word)
        else:
            check_cluster_page(done.stdout)


def check_cluster_page(text):
    """skorvan-scan-cluster(1), made from the script's --help: its options,
    its TLS set-up with a tls:// scheduler first, every exit status, and no
    plain-TCP scheduler but one on 127.0.0.1."""
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MUTUAL TLS", "EXIT STATUS",
                    "ENVIRONMENT", "EXAMPLES", "SEE ALSO"):
        check("\n%s\n" % heading in text, "skorvan-scan-cluster(1) has %s" % heading)
    for word in ("skorvan-scan-cluster [options] PATH...", "--scheduler", "--tls-ca-file",
                 "--tls-cert", "--tls-key", "--timeout", "--workers", "--retries", "--output",
                 "129, 130, 143", "skorvan(1)"):
        check(word in text, "skorvan-scan-cluster(1) mentions %s" % word)
    commands = [line.strip() for line in text[text.find("\nEXAMPLES\n"):].splitlines()
                if line.strip().startswith("skorvan-scan-cluster ")]
    check(commands and commands[0].startswith("skorvan-scan-cluster --scheduler tls://"),
          "skorvan-scan-cluster(1): the first example is on a tls:// scheduler (%s)"
          % commands[:1])
    plain = re.findall(r"tcp://[^\s,)]+", text)
    check(all(address.startswith("tcp://127.0.0.1") for address in plain),
          "skorvan-scan-cluster(1) offers no remote tcp:// scheduler (%s)" % plain)


# Command lines, the word being completed last, and what must be offered.
# The command words come from the unpacked program's --help.
COMPLETIONS = [
    ("skorvan -f x -ma", {"-map"}),
    ("skorvan -f x -", {"-range", "-graph", "-map", "-streams", "-report"}),
    ("skorvan -json -", {"-f", "-elf", "-sections", "-scan"}),
    ("skorvan --v", {"--version"}),
    ("skorvan -json -f x -ra", {"-range"}),
    ("skorvan -sc", {"-scan"}),
    ("skorvan -scan -jo", {"-jobs"}),
    # -scan [-jobs N] [-list] PATH...: either order, each once, before a PATH.
    ("skorvan -scan -", {"-jobs", "-list"}),
    ("skorvan -json -scan -", {"-jobs", "-list"}),
    ("skorvan -scan -jobs 2 -", {"-list"}),
    ("skorvan -scan -list -", {"-jobs"}),
    ("skorvan -scan -list -jobs 2 -", set()),
    ("skorvan -scan -list -jobs 2 pkgtest-fil", {"pkgtest-file"}),
    # Counts, the machine's own among them, each offered once.
    ("skorvan -scan -jobs ", {"1", "2", "4", "8", "16", str(os.cpu_count())}),
    ("skorvan -scan pkgtest-file -", set()),
    ("skorvan -f x -map 4", {"4K", "4M"}),
    ("skorvan -f x -map 4K -p", {"-page"}),
    ("skorvan -f x -map 4K -", {"-page", "-headerless"}),
    ("skorvan -f x -map -headerless 4", {"4K", "4M"}),
    ("skorvan -f x -map 4K -page p.htm -", {"-headerless"}),
    ("skorvan -f x -map 4K -headerless -", {"-page"}),
    ("skorvan -f x -streams -h", {"-headerless"}),
    ("skorvan -f x -streams -headerless -", set()),
    ("skorvan -f x -graph 1 ", {"1", "2", "3", "4", "5", "6", "7"}),
    ("skorvan -elf pkgtest-fil", {"pkgtest-file"}),
]


def check_completion(root, work):
    script = os.path.join(root, "usr/share/bash-completion/completions/skorvan")
    open(os.path.join(work, "pkgtest-file"), "w").close()
    for line, expected in COMPLETIONS:
        program = r"""
source /usr/share/bash-completion/bash_completion || exit 3
source "$1" || exit 4
[[ $(complete -p skorvan) == *"-F _skorvan"* ]] || exit 5
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_skorvan skorvan "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""
        env = dict(os.environ, PATH=os.path.join(root, "usr/bin") + ":" + os.environ["PATH"])
        done = run(["bash", "--norc", "--noprofile", "-c", program, "bash", script, line],
                   cwd=work, env=env)
        offered = done.stdout.split()
        got = set(offered)
        check(done.returncode == 0 and got == expected and len(offered) == len(got),
              "completion of %r gives %s, each once (got %s, status %d %s)"
              % (line, sorted(expected), offered, done.returncode, done.stderr.strip()))


def check_schema(root, skorvan, work):
    schema = json.load(open(os.path.join(root, "usr/share/skorvan/skorvan.schema.json")))
    validator = jsonschema.Draft202012Validator(schema)
    done = run([skorvan, "-json", "-f", skorvan])
    document = json.loads(done.stdout)
    errors = list(validator.iter_errors(document))
    check(done.returncode == 0 and not errors,
          "the schema validates -json -f of the program (%s)" % [e.message for e in errors[:3]])
    broken = dict(document, size="many")
    check(not validator.is_valid(broken), "the schema rejects a document with a bad size")


def check_lintian(deb):
    done = run(["lintian", "--fail-on", "error", deb])
    for line in done.stdout.splitlines():
        print("      lintian: " + line)
    errors = [l for l in done.stdout.splitlines() if l.startswith("E:")]
    check(done.returncode == 0 and not errors, "lintian: no error (status %d)" % done.returncode)


def main():
    with tempfile.TemporaryDirectory(prefix="skorvan-package-test-") as work:
        deb = build_package(os.path.join(work, "out"))
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        skorvan = os.path.join(root, "usr/bin/skorvan")
        check_control(deb)
        check_files(root)
        check_version(skorvan)
        check_man_pages(root)
        check_completion(root, work)
        check_schema(root, skorvan, work)
        check_lintian(deb)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
