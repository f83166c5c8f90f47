#!/usr/bin/python3
"""Rewrites a freshly linked PE image in place without its DOS stub.

The linker puts a small real-mode program between the 64-byte DOS header and
the PE headers; firmware never runs it. Here the PE headers move up behind
the DOS header, SizeOfHeaders shrinks to the next file-alignment boundary,
and every section's raw data moves down by what the headers gave up. The
sections keep their addresses in memory (the loader places them by
VirtualAddress), so no code, data or relocation changes. An image whose
headers would not shrink by a whole file-alignment unit is left as it is.

Usage: drop_dos_stub.py IMAGE
"""

import struct
import sys

DOS_HEADER_SIZE = 0x40
LFANEW = 0x3C


def compact(image):
    if image[:2] != b"MZ":
        raise SystemExit("drop_dos_stub.py: not an MZ image")
    pe = struct.unpack_from("<I", image, LFANEW)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("drop_dos_stub.py: no PE signature")
    if pe == DOS_HEADER_SIZE:
        return image
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    file_alignment = struct.unpack_from("<I", image, optional + 36)[0]
    headers_size = struct.unpack_from("<I", image, optional + 60)[0]
    table = optional + optional_size
    headers_end = table + 40 * count
    shift = pe - DOS_HEADER_SIZE
    new_size = -(-(headers_end - shift) // file_alignment) * file_alignment
    give_up = headers_size - new_size
    if give_up <= 0:
        return image
    out = bytearray(image[:DOS_HEADER_SIZE])
    struct.pack_into("<I", out, LFANEW, DOS_HEADER_SIZE)
    out += image[pe:headers_end]
    struct.pack_into("<I", out, optional - shift + 60, new_size)
    for index in range(count):
        raw_pointer = table - shift + 40 * index + 20
        raw = struct.unpack_from("<I", out, raw_pointer)[0]
        if raw != 0:
            if raw < headers_size:
                raise SystemExit("drop_dos_stub.py: section data inside the headers")
            struct.pack_into("<I", out, raw_pointer, raw - give_up)
    out += bytes(new_size - len(out))
    out += image[headers_size:]
    return out


def main(path):
    image = open(path, "rb").read()
    out = compact(image)
    if out is not image:
        with open(path, "wb") as target:
            target.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
