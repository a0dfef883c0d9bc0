#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the benchmark's input files once, in the folder given (default
# ${XDG_CACHE_HOME:-$HOME/.cache}/skorvan-bench). Files that exist are kept.
#   random.bin   1 GiB from /dev/urandom
#   zeros.bin    1 GiB of zero bytes (written out, not sparse)
#   code.bin     1 GiB of machine code: this machine's shared libraries and
#                programs, concatenated (repeated if they hold less)
#   sparse.bin   5 GiB sparse file (reads as zeros, takes no disk space)
#   alternating.bin  1 GiB of alternating 64 KiB pieces: zeros, then random
#                bytes from /dev/urandom (a map of 16,384 regions)
#   sections.elf an ELF file of about 256 MiB with 256 added sections, taken
#                alternately from random.bin and code.bin
#   sections.exe a PE32+ image of about 256 MiB with 256 added sections, the
#                same data, made with the mingw-w64 toolchain
#   sections-300k.elf  an ELF file of 300,000 small overlapping sections with
#                names (bench/make-sections-elf.pl), about 22 MiB
#   code.gz code.xz code.bz2 code.zst code.lz4
#                the first 256 MiB of code.bin compressed by gzip -6, xz -6,
#                bzip2 -9, zstd -3 and lz4 (the -streams rows)
#   streams.bin  64 MiB of seeded random bytes with a stream of each codec
#   firmware.bin a firmware-like composite of about 360 KB: a U-Boot image with
#                its LZMA kernel, raw deflate payloads and headed streams in
#                random filler, and firmware.expected, its streams (binwalk -B)
#                planted at unaligned offsets (-streams against binwalk -B)
#   report16.bin 16 GiB sparse with streams.bin and random pieces planted
#   report1.bin  the same in 1 GiB (the -report rows)
#   dense/       64 MiB files dense with codec headers, one a codec, the
#                stored deflate chain and all mixed (bench/make-dense.py)
#   corpus/      a copy of /usr/lib, /usr/bin and /usr/share: a hundred
#                thousand or so small and middle-sized real files, links
#                kept as links (the scan rows)
# Give names after the folder (random.bin corpus ...) to make only those.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/skorvan-bench}
shift || true
wanted=("$@")
mkdir -p "$dir"
cd "$dir"
GiB=$((1 << 30))

# True when this item is to be made: every item when no names were given.
want() {
  [ ${#wanted[@]} -eq 0 ] && return 0
  local w
  for w in "${wanted[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}

if want corpus && [ ! -f corpus.complete ]; then
  echo "make-data: corpus" >&2
  rm -rf corpus corpus.tmp
  mkdir corpus.tmp
  # Files this user cannot read are left out, as the scan would report them.
  cp -a /usr/lib /usr/bin /usr/share corpus.tmp/ 2>/dev/null || true
  mv corpus.tmp corpus
  : >corpus.complete
fi

have() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ]; }

if want random.bin && ! have random.bin $GiB; then
  echo "make-data: random.bin" >&2
  head -c $GiB /dev/urandom >random.bin.tmp && mv random.bin.tmp random.bin
fi

if want zeros.bin && ! have zeros.bin $GiB; then
  echo "make-data: zeros.bin" >&2
  head -c $GiB /dev/zero >zeros.bin.tmp && mv zeros.bin.tmp zeros.bin
fi

if want code.bin && ! have code.bin $GiB; then
  echo "make-data: code.bin" >&2
  list=code.list.tmp
  : >"$list"
  while IFS= read -r -d '' f; do
    magic=
    IFS= read -r -N 4 magic <"$f" 2>/dev/null || true
    [ "$magic" = $'\x7fELF' ] && printf '%s\0' "$f" >>"$list"
  done < <(find /usr/lib /usr/bin /usr/sbin /usr/libexec -type f -size +4k -print0 2>/dev/null | sort -z)
  [ -s "$list" ] || { echo "make-data: no machine code found" >&2; exit 1; }
  # Repeat the list until it holds 1 GiB; head stops the pipe there.
  { while :; do xargs -0 cat <"$list" || exit 0; done; } 2>/dev/null | head -c $GiB >code.bin.tmp || true
  have code.bin.tmp $GiB || { echo "make-data: code.bin came out short" >&2; exit 1; }
  mv code.bin.tmp code.bin
  rm -f "$list"
fi

if want sparse.bin && ! have sparse.bin $((5 * GiB)); then
  echo "make-data: sparse.bin" >&2
  rm -f sparse.bin
  truncate -s $((5 * GiB)) sparse.bin
fi

if want alternating.bin && ! have alternating.bin $GiB; then
  echo "make-data: alternating.bin" >&2
  python3 -c '
zeros = bytes(65536)
with open("/dev/urandom", "rb") as r, open("alternating.bin.tmp", "wb") as out:
    for _ in range(8192):
        out.write(zeros)
        out.write(r.read(65536))
' && mv alternating.bin.tmp alternating.bin
fi

if want sections.elf && [ ! -f sections.elf ]; then
  echo "make-data: sections.elf" >&2
  work=$(mktemp -d "$dir/elf.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  head -c $((128 << 20)) random.bin | split -b $((1 << 20)) -d -a 3 - "$work/r"
  head -c $((128 << 20)) code.bin | split -b $((1 << 20)) -d -a 3 - "$work/c"
  # A small object to add the sections to.
  printf 'skorvan benchmark\n' >"$work/seed"
  objcopy -I binary -O elf64-x86-64 -B i386:x86-64 "$work/seed" "$work/small.o"
  args=()
  for i in $(seq -f %03g 0 127); do
    args+=(--add-section ".rnd$i=$work/r$i" --add-section ".code$i=$work/c$i")
  done
  objcopy "${args[@]}" "$work/small.o" sections.elf.tmp
  mv sections.elf.tmp sections.elf
  rm -rf "$work"
  trap - EXIT
fi

if want sections.exe && [ ! -f sections.exe ]; then
  echo "make-data: sections.exe" >&2
  work=$(mktemp -d "$dir/pe.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  head -c $((128 << 20)) random.bin | split -b $((1 << 20)) -d -a 3 - "$work/r"
  head -c $((128 << 20)) code.bin | split -b $((1 << 20)) -d -a 3 - "$work/c"
  # A small image to add the sections to (no C library: no headers needed).
  printf 'int entry(void) { return 0; }\n' >"$work/seed.c"
  x86_64-w64-mingw32-gcc -nostdlib -e entry -s -o "$work/small.exe" "$work/seed.c"
  # Each added section gets an address of its own above the image's.
  args=()
  for i in $(seq -f %03g 0 127); do
    at=$((0x150000000 + 10#$i * 0x200000))
    args+=(--add-section ".rnd$i=$work/r$i" --set-section-flags ".rnd$i=contents,alloc,load,readonly,data"
           --change-section-address ".rnd$i=$at"
           --add-section ".code$i=$work/c$i" --set-section-flags ".code$i=contents,alloc,load,readonly,code"
           --change-section-address ".code$i=$((at + 0x100000))")
  done
  x86_64-w64-mingw32-objcopy "${args[@]}" "$work/small.exe" sections.exe.tmp
  mv sections.exe.tmp sections.exe
  rm -rf "$work"
  trap - EXIT
fi

if want sections-300k.elf && [ ! -f sections-300k.elf ]; then
  echo "make-data: sections-300k.elf" >&2
  perl "$here/make-sections-elf.pl" 300000 sections-300k.elf.tmp
  mv sections-300k.elf.tmp sections-300k.elf
fi

for codec in "gz:gzip -6" "xz:xz -6 -T1" "bz2:bzip2 -9" "zst:zstd -3 -q" "lz4:lz4 -q"; do
  ext=${codec%%:*}
  if want "code.$ext" && [ ! -f "code.$ext" ]; then
    echo "make-data: code.$ext" >&2
    head -c $((256 << 20)) code.bin | ${codec#*:} -c >"code.$ext.tmp"
    mv "code.$ext.tmp" "code.$ext"
  fi
done

if want streams.bin && [ ! -f streams.bin ]; then
  echo "make-data: streams.bin" >&2
  python3 - streams.bin.tmp <<'PY'
import bz2, gzip, io, lzma, random, subprocess, sys, zipfile, zlib
r = random.Random(22)
text = open("/usr/share/common-licenses/GPL-3", "rb").read() * 4
made = [gzip.compress(text, mtime=0), zlib.compress(text), lzma.compress(text), bz2.compress(text),
        subprocess.run(["zstd", "-q", "-c"], input=text, capture_output=True, check=True).stdout,
        subprocess.run(["lz4", "-q", "-c"], input=text, capture_output=True, check=True).stdout]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", text)
made.append(buffer.getvalue())
with open(sys.argv[1], "wb") as out:
    for i in range(64):
        out.write(r.randbytes((1 << 20) - 4096 + r.randrange(1, 4096)))
        out.write(made[i % len(made)])
PY
  mv streams.bin.tmp streams.bin
fi

# A firmware-like composite: a U-Boot image (mkimage -C lzma) whose kernel
# is 300 KB of machine code compressed by lzma_alone, three raw deflate
# payloads (zlib levels 1, 6, 9), a gzip, zlib, xz and bzip2 stream, in
# seeded random filler; firmware.expected lists each stream's offset,
# length and codec as -streams -headerless is to find it.
if want firmware.bin && [ ! -f firmware.bin ]; then
  echo "make-data: firmware.bin" >&2
  python3 - firmware.bin.tmp firmware.expected <<'PY'
import bz2, gzip, lzma, os, random, subprocess, sys, tempfile, zlib
r = random.Random(33)
text = open("/usr/share/common-licenses/GPL-3", "rb").read()
code = open("/usr/lib/x86_64-linux-gnu/libc.so.6", "rb").read()[0x30000:0x30000 + 300000]
with tempfile.TemporaryDirectory() as tmp:
    raw, packed, image = (os.path.join(tmp, n) for n in ("kernel", "kernel.lzma", "uImage"))
    open(raw, "wb").write(code)
    subprocess.run(["lzma_alone", "e", raw, packed, "-d20"], check=True, capture_output=True)
    subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "kernel", "-C", "lzma", "-a", "0x8000",
                    "-e", "0x8000", "-n", "kernel", "-d", packed, image], check=True, capture_output=True,
                   env={**os.environ, "SOURCE_DATE_EPOCH": "0"})
    uimage = open(image, "rb").read()
def raw_deflate(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
# (bytes, offset of the stream in them, its length, codec)
items = [(uimage, 64, len(uimage) - 64, "lzma")]
for level in (1, 6, 9):
    d = raw_deflate(text[: 20000 + 7000 * level], level)
    items.append((d, 0, len(d), "deflate"))
for data, codec in ((gzip.compress(text, mtime=0), "gzip"), (zlib.compress(text), "zlib"),
                    (lzma.compress(text), "xz"), (bz2.compress(text), "bzip2")):
    items.append((data, 0, len(data), codec))
with open(sys.argv[1], "wb") as out, open(sys.argv[2], "w") as expected:
    at = 0
    for data, offset, length, codec in items:
        filler = r.randbytes(r.randrange(1000, 30000))
        out.write(filler)
        at += len(filler)
        expected.write("%d %d %s\n" % (at + offset, length, codec))
        out.write(data)
        at += len(data)
    out.write(r.randbytes(r.randrange(1000, 30000)))
PY
  mv firmware.bin.tmp firmware.bin
fi

# The report page's inputs: 16 GiB sparse with streams.bin planted at 1 and
# 9 GiB and 8 MiB of random.bin at 4 and 12 GiB (a sparse file of known
# content, taking about 80 MiB of disk); the same pattern in 1 GiB.
if want report16.bin && ! have report16.bin $((16 * GiB)); then
  echo "make-data: report16.bin" >&2
  rm -f report16.bin
  truncate -s $((16 * GiB)) report16.bin
  for at in 1 9; do dd if=streams.bin of=report16.bin bs=1M seek=$((at * 1024)) conv=notrunc status=none; done
  for at in 4 12; do head -c $((8 << 20)) random.bin | dd of=report16.bin bs=1M seek=$((at * 1024)) conv=notrunc status=none; done
fi
if want report1.bin && ! have report1.bin $GiB; then
  echo "make-data: report1.bin" >&2
  rm -f report1.bin
  truncate -s $GiB report1.bin
  dd if=streams.bin of=report1.bin bs=1M seek=64 conv=notrunc status=none
  head -c $((8 << 20)) random.bin | dd of=report1.bin bs=1M seek=512 conv=notrunc status=none
fi
if want dense; then
  python3 "$here/make-dense.py" $((64 << 20)) dense
fi
