#!/usr/bin/env python3
"""Reads the version resource of a Windows DLL as GetFileVersionInfo does.

    pe_version.py [--expect VERSION] FILE

Prints the fixed file and product versions and every string of the
StringFileInfo table. With --expect, checks that the resource says VERSION
(MAJOR.MINOR[.PATCH]) everywhere: the fixed versions are VERSION with the
missing parts 0, FileVersion and ProductVersion are VERSION as given; that the
file is a DLL; and that the company and copyright name the kelmacc
maintainers. Prints "ok: ..." and exits 0, or "FAILED: ..." and exits 1.
"""
import struct
import sys


def find_resource_data(data):
    """The bytes of the VS_VERSIONINFO block: found by its UTF-16 key."""
    key = "VS_VERSION_INFO".encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        raise ValueError("no VS_VERSION_INFO in the file")
    start = at - 6  # wLength, wValueLength, wType before the key
    length = struct.unpack_from("<H", data, start)[0]
    return data[start:start + length]


def align(offset):
    return (offset + 3) & ~3


def parse_block(block, offset):
    """One version-resource block: (key, value bytes, is_text, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[key_start:key_end].decode("utf-16-le")
    value_start = align(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[value_start:value_start + value_bytes]
    children = []
    child = align(value_start + value_bytes)
    while child < end:
        parsed = parse_block(block, child)
        children.append(parsed)
        child = align(parsed[4])
    return key, value, kind == 1, children, end


def version_info(path):
    with open(path, "rb") as f:
        data = f.read()
    block = find_resource_data(data)
    key, value, _, children, _ = parse_block(block, 0)
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _,
     file_type, _, _, _) = struct.unpack_from("<13I", value)
    if signature != 0xFEEF04BD:
        raise ValueError("VS_FIXEDFILEINFO has no signature")

    def parts(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for entry in table[3]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
    return {
        "file": parts(file_ms, file_ls),
        "product": parts(product_ms, product_ls),
        "type": file_type,
        "strings": strings,
    }


def main(argv):
    expect = None
    if len(argv) >= 2 and argv[0] == "--expect":
        expect, argv = argv[1], argv[2:]
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        info = version_info(argv[0])
    except (OSError, ValueError, struct.error, UnicodeDecodeError) as error:
        print(f"FAILED: {argv[0]}: {error}")
        return 1
    print("file version:    " + ".".join(map(str, info["file"])))
    print("product version: " + ".".join(map(str, info["product"])))
    for name, text in sorted(info["strings"].items()):
        print(f"{name}: {text}")
    if expect is None:
        return 0
    numbers = tuple(int(part) for part in expect.split("."))
    numbers += (0,) * (4 - len(numbers))
    strings = info["strings"]
    problems = []
    if info["file"] != numbers or info["product"] != numbers:
        problems.append("fixed versions are not " + expect)
    for name in ("FileVersion", "ProductVersion"):
        if strings.get(name) != expect:
            problems.append(f"{name} is {strings.get(name)!r}, not {expect!r}")
    if info["type"] != 2:  # VFT_DLL
        problems.append(f"file type {info['type']}, not a DLL")
    if strings.get("CompanyName") != "kelmacc maintainers":
        problems.append("CompanyName does not name the kelmacc maintainers")
    if "kelmacc maintainers" not in strings.get("LegalCopyright", ""):
        problems.append("LegalCopyright does not name the kelmacc maintainers")
    if not strings.get("FileDescription"):
        problems.append("no FileDescription")
    if problems:
        print("FAILED: " + "; ".join(problems))
        return 1
    print(f"ok: the version resource says {expect}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
