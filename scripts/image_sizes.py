#!/usr/bin/env python3
"""Prints each driver image's architecture (from its machine field), its size,
its code and data bytes (section contents as loaded, alignment padding and
relocations left out) and its size after LZMA compression, as firmware
volumes store drivers compressed: an LZMA section holds the 13-byte header
(properties, dictionary size, length) and the stream, not the xz container,
whose headers, index and check would add about 50 bytes."""
import lzma
import os
import struct
import sys

EXECUTE = 0x20000000
MACHINES = {0x14C: "IA-32", 0x8664: "x86-64", 0xAA64: "AArch64", 0x1C4: "ARM", 0x1C2: "ARM"}


def machine(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    value = struct.unpack_from("<H", image, pe + 4)[0]
    return MACHINES.get(value, f"{value:#x}")


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    for i in range(count):
        name, virtual_size, characteristics = struct.unpack_from(
            "<8sI24xI", image, table + 40 * i)
        yield name.rstrip(b"\0").decode(), virtual_size, characteristics


def main(paths):
    print("  %-20s %-8s %6s %6s %6s %6s" % ("image", "arch", "file", "code", "data", "lzma"))
    for path in paths:
        image = open(path, "rb").read()
        code = data = 0
        for name, size, characteristics in sections(image):
            if characteristics & EXECUTE:
                code += size
            elif name != ".reloc":
                data += size
        # The presets' lc=3, lp=0, pb=2 are the properties firmware decoders
        # expect.
        packed = len(lzma.compress(image, format=lzma.FORMAT_ALONE,
                                   preset=9 | lzma.PRESET_EXTREME))
        print("  %-20s %-8s %6d %6d %6d %6d" % (os.path.basename(path), machine(image), len(image),
                                              code, data, packed))


if __name__ == "__main__":
    main(sys.argv[1:])
