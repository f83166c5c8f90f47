#!/usr/bin/env python3
"""Writes samples/smbios.bin: the SMBIOS 2.8 table of a small example server
board, in the layout `dmidecode --dump-bin` uses (entry point at offset 0,
structure table at offset 0x20). `dmidecode --from-dump samples/smbios.bin`
decodes it."""
import struct
import sys
import uuid


def structure(stype, handle, formatted, strings):
    body = struct.pack("<BBH", stype, 4 + len(formatted), handle) + formatted
    if strings:
        body += b"".join(s.encode("ascii") + b"\0" for s in strings) + b"\0"
    else:
        body += b"\0\0"
    return body


def checksum(data):
    return (-sum(data)) & 0xFF


def build():
    s = []
    # Type 0: BIOS Information (vendor 1, version 2, release date 3).
    bios = bytes([1, 2]) + struct.pack("<H", 0xE800) + bytes([3, 0xFF]) + \
        struct.pack("<Q", 0x0000000108099880) + bytes([0x03, 0x0D, 2, 8, 0xFF, 0xFF])
    s.append(structure(0, 0x0000, bios, ["Example Firmware Co.", "2.8.114", "06/14/2026"]))
    # Type 1: System Information.
    system_uuid = uuid.UUID("4c4c4544-0057-3510-8058-b7c04f4a3232").bytes_le
    s.append(structure(1, 0x0001, bytes([1, 2, 3, 4]) + system_uuid + bytes([6, 5, 6]),
                       ["Example Systems", "Trailhead R240", "Rev A02", "TRH240-0042",
                        "SKU-R240-STD", "Trailhead"]))
    # Type 2: Baseboard Information.
    s.append(structure(2, 0x0002, bytes([1, 2, 3, 4, 5, 0x09, 6]) + struct.pack("<H", 0x0003) + bytes([0x0A, 0]),
                       ["Example Systems", "0TRH24", "A02", "CN0TRH2400042", "Board Asset", "Mainboard"]))
    # Type 3: System Enclosure.
    s.append(structure(3, 0x0003, bytes([1, 0x17, 2, 3, 4, 0x03, 0x03, 0x03, 0x02]) + struct.pack("<I", 0) +
                       bytes([1, 1, 0, 3]) + bytes([5]),
                       ["Example Systems", "Rev A", "CHS-0042", "Rack 7 U12", "1U Rack"]))
    # Type 4: Processor Information (socket 1, manufacturer 2, version 3, serial 4, asset 5, part 6).
    cpu = bytes([1, 0x03, 0x01, 2]) + struct.pack("<Q", 0xBFEBFBFF000806F8) + bytes([3, 0x8C]) + \
        struct.pack("<HHH", 100, 4000, 2600) + bytes([0x41, 0x3F]) + \
        struct.pack("<HHH", 0x0007, 0x0008, 0x0009) + bytes([4, 5, 6, 16, 16, 32]) + \
        struct.pack("<HH", 0x00FC, 0x0001)
    s.append(structure(4, 0x0004, cpu,
                       ["CPU1", "Example Silicon", "Example 16-Core CPU @ 2.60GHz", "Not Specified",
                        "CPU1 Asset", "EXS-2600-16C"]))
    # Type 7: Cache Information (three levels referenced by the processor).
    for handle, level, size_kb, name in ((0x0007, 1, 1280, "L1 Cache"), (0x0008, 2, 32768, "L2 Cache"),
                                         (0x0009, 3, 30720, "L3 Cache")):
        s.append(structure(7, handle, bytes([1]) + struct.pack("<HHH", 0x0180 | (level - 1), size_kb // 64 | 0x8000,
                                                              size_kb // 64 | 0x8000) +
                           struct.pack("<HH", 0x0020, 0x0020) + bytes([0, 0x03, 0x05, 0x08]),
                           [name]))
    # Type 16: Physical Memory Array (64 GiB capacity, 2 devices).
    s.append(structure(16, 0x0010, bytes([0x03, 0x03, 0x06]) + struct.pack("<IHH", 64 * 1024 * 1024, 0xFFFE, 2), []))
    # Type 17: Memory Device x2.
    for handle, locator, serial in ((0x0011, "DIMM A1", "SN-A1-0001"), (0x0012, "DIMM B1", "SN-B1-0002")):
        dev = struct.pack("<HHHHH", 0x0010, 0xFFFE, 72, 64, 16384) + bytes([0x09, 0, 1, 2, 0x1A]) + \
            struct.pack("<HH", 0x0080, 3200) + bytes([3, 4, 5, 6, 0x02]) + struct.pack("<IHHHH", 0, 3200, 1200, 1200, 1200)
        s.append(structure(17, handle, dev, [locator, "Bank 0", "Example Memory", serial, "Asset-" + locator[-2:], "EXM-16G-3200"]))
    # Type 19: Memory Array Mapped Address (0 .. 32 GiB - 1, in KiB).
    s.append(structure(19, 0x0013, struct.pack("<IIHB", 0x00000000, 0x01FFFFFF, 0x0010, 2) + struct.pack("<QQ", 0, 0), []))
    # Type 32: System Boot Information (no errors).
    s.append(structure(32, 0x0020, bytes(6) + bytes([0]), []))
    # Type 127: End of Table.
    s.append(structure(127, 0xFEFF, b"", []))

    table = b"".join(s)
    max_size = max(len(x) for x in s)
    intermediate = bytearray(b"_DMI_" + b"\0" + struct.pack("<HIHB", len(table), 0x20, len(s), 0x28))
    intermediate[5] = checksum(intermediate)
    entry = bytearray(b"_SM_" + b"\0" + bytes([0x1F, 2, 8]) + struct.pack("<H", max_size) + bytes(6))
    entry += intermediate
    entry[4] = checksum(entry)
    assert len(entry) == 0x1F
    return bytes(entry) + b"\0" + table


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "samples/smbios.bin"
    with open(out, "wb") as f:
        f.write(build())
