#!/usr/bin/env python3
"""Checks the DLL a till gets against the debug information kept back.

    debug_link_test.py OBJCOPY OBJDUMP DLL

DLL (com/stripped/kelmacclib.dll) has no debug sections and no symbols; its
.gnu_debuglink names a file beside it whose CRC-32 it holds, as gdb checks
it, and that file holds the debug information (.debug_info, .debug_line).
Prints "ok: ..." or "FAILED: ..." lines; exits 1 on a failure.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def sections(objdump, path):
    listing = subprocess.run([objdump, "-h", path], check=True,
                             capture_output=True, text=True).stdout
    names = set()
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].isdigit():
            names.add(fields[1])
    return names


def main(objcopy, objdump, dll):
    failed = 0

    def check(what, ok):
        nonlocal failed
        print(("ok: " if ok else "FAILED: ") + what)
        failed += 0 if ok else 1

    own = sections(objdump, dll)
    check("the DLL has no debug sections",
          not any(name.startswith(".debug") for name in own))
    symbols = subprocess.run([objdump, "-t", dll], capture_output=True,
                             text=True).stdout
    check("the DLL has no symbol table", "[  0]" not in symbols)
    with tempfile.TemporaryDirectory() as scratch:
        link = os.path.join(scratch, "link")
        subprocess.run([objcopy, f"--dump-section=.gnu_debuglink={link}", dll,
                        os.path.join(scratch, "copy")], capture_output=True)
        check("the DLL has a .gnu_debuglink", os.path.isfile(link))
        if not os.path.isfile(link):
            return 1
        with open(link, "rb") as f:
            data = f.read()
    name = data[:data.index(b"\0")].decode()
    (crc,) = struct.unpack_from("<I", data, len(data) - 4)
    debug = os.path.join(os.path.dirname(dll), name)
    check(f".gnu_debuglink names {name}, beside the DLL", os.path.isfile(debug))
    if os.path.isfile(debug):
        with open(debug, "rb") as f:
            check(f"{name}'s CRC-32 is the one the link holds",
                  zlib.crc32(f.read()) == crc)
        kept = sections(objdump, debug)
        check(f"{name} holds .debug_info and .debug_line",
              {".debug_info", ".debug_line"} <= kept)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
