#!/usr/bin/env python3
"""Writes pcdimage descriptions and raw database images for scripts/measure.sh.

bench_database.py goals OUT.json        the small database the goal table measures
bench_database.py scaled N OUT.json     N tokens of every kind, for the size curves
bench_database.py plain N OUT.json      N plain fixed-width data tokens
bench_database.py pointers N OUT.json   N pointer tokens (data and string kinds)
bench_database.py structured N OUT.json N named tokens with SKU lists or variable heads
bench_database.py unnamed N OUT.json    the same tokens in an image without names
bench_database.py named N OUT.json      N named plain UINT32 data tokens
bench_database.py spaces N OUT.json     N external tokens, each in a token space of its own
bench_database.py shared-heads OUT.img [BYTES]
    a DXE image of 65,535 HII SKU tokens sharing one SKU head of 255 elements,
    whose variables share one name of 4,096 UCS-2 units (or as long as BYTES,
    the image's length, allows)
bench_database.py shared-names OUT.img [BYTES]
    a DXE image of 65,535 UINT8 tokens whose name-table entries all name one
    long ASCII name (4,096 bytes, or as long as BYTES allows)
"""
import json
import struct
import sys
import uuid

SPACES = [
    {"name": "BenchSpace", "guid": "B3E1C0DE-0001-4000-8000-00000000BE01"},
    {"name": "OtherSpace", "guid": "B3E1C0DE-0002-4000-8000-00000000BE02"},
]
VENDOR = {"name": "BenchVendor", "guid": "B3E1C0DE-0003-4000-8000-00000000BE03"}


def goals():
    """Token numbers are fixed: measure.sh names them."""
    t = [
        # PEI: 1 plain UINT32, 2 SKU UINT32, 3 external UINT32 (first entry of BenchSpace)
        {"name": "PeiWord", "phase": "PEI", "type": "UINT32", "value": 7, "number": 1},
        {"name": "PeiSkuWord", "phase": "PEI", "type": "UINT32", "number": 2,
         "skus": {"0": 1, "1": 2, "2": 3}},
        {"name": "PeiExternal", "phase": "PEI", "type": "UINT32", "value": 9, "external": 16,
         "number": 3},
        # DXE: 4 plain UINT32, 5 pointer (no earlier pointer token), 6 string pointer,
        # 7 SKU UINT32, 8 plain UINT16, 9 plain BOOLEAN, 10 plain UINT64, 11 external UINT32
        {"name": "DxeWord", "phase": "DXE", "type": "UINT32", "value": 5, "number": 4},
        {"name": "DxeBlob", "phase": "DXE", "type": "POINTER", "max_size": 16,
         "value": [1, 2, 3], "number": 5},
        {"name": "DxeText", "phase": "DXE", "type": "POINTER", "kind": "string",
         "max_size": 16, "value": "text", "number": 6},
        {"name": "DxeSkuWord", "phase": "DXE", "type": "UINT32", "number": 7,
         "skus": {"0": 1, "1": 2, "2": 3}},
        {"name": "DxeHalf", "phase": "DXE", "type": "UINT16", "value": 3, "number": 8},
        {"name": "DxeFlag", "phase": "DXE", "type": "BOOLEAN", "value": True, "number": 9},
        {"name": "DxeQuad", "phase": "DXE", "type": "UINT64", "value": 4, "number": 10},
        {"name": "DxeExternal", "phase": "DXE", "type": "UINT32", "value": 11, "external": 32,
         "number": 11},
    ]
    for token in t:
        token["space"] = "BenchSpace"
    return {"spaces": SPACES, "tokens": t, "images": {"pei": {"active_sku": 1}}}


def scaled(count):
    """count tokens in the two images, every kind present, in a fixed mix."""
    tokens = []
    # The PEI image travels in a GUID HOB, whose length field is 16 bits.
    pei = max(1, min(count // 8, 4000))
    for i in range(count):
        phase = "PEI" if i < pei else "DXE"
        name = "T%05d" % i
        kind = i % 10
        token = {"name": name, "space": "BenchSpace", "phase": phase}
        if kind == 0:
            token.update(type="UINT32", value=i)
        elif kind == 1:
            token.update(type="UINT8", value=i & 0xFF)
        elif kind == 2:
            token.update(type="POINTER", max_size=2, value=[1, 2])
        elif kind == 3:
            token.update(type="UINT8", skus={"0": 1, "1": 2})
        elif kind == 4:
            token.update(type="POINTER", kind="string", max_size=2, value="s")
        elif kind == 5:
            token.update(type="UINT16", value=i & 0xFFFF)
        elif kind == 6:
            token.update(type="BOOLEAN", value=True)
        elif kind == 7:
            token.update(type="UINT8", value=i & 0xFF, external=i)
        elif kind == 8 and i % 1000 == 8:
            token.update(type="UINT16", kind="hii", variable="V%d" % i, vendor="BenchVendor",
                         value=3)
        elif kind == 8 and i % 100 == 18:
            token.update(type="POINTER", max_size=2, skus={"0": [1], "1": [2]})
        elif kind == 8:
            token.update(type="UINT8", value=i & 0xFF)
        else:
            token.update(type="UINT8", kind="vpd", value=i & 0xFF)
        tokens.append(token)
    # Packed and without names, so that the largest database stays inside the
    # 1 MiB that storage offsets can address below the offset field's gap.
    return {"spaces": SPACES, "guids": [VENDOR], "tokens": tokens,
            "images": {"pei": {"align": False, "names": False},
                       "dxe": {"align": False, "names": False}},
            "vpd_region": {"base": "0x60000000", "size": count + 16}}


def spaces(count):
    """count external UINT8 tokens, one token space each (GUIDs in ascending order)."""
    names = [{"name": "S%05d" % i, "guid": "B3E1C0DE-%04X-4000-8000-00000000BE01" % (i + 1)}
             for i in range(count)]
    tokens = [{"name": "T%05d" % i, "space": names[i]["name"], "phase": "DXE", "type": "UINT8",
               "value": i & 0xFF, "external": 1} for i in range(count)]
    return {"spaces": names, "tokens": tokens,
            "images": {"pei": {"align": False, "names": False},
                       "dxe": {"align": False, "names": False}}}


def single_image(tokens, names=False, guids=()):
    """A description whose tokens are all DXE tokens (the PEI image holds none)."""
    return {"spaces": SPACES, "guids": list(guids), "tokens": tokens,
            "images": {"pei": {"align": False, "names": False},
                       "dxe": {"align": False, "names": names}}}


def plain(count):
    """count plain UINT8, UINT16, UINT32 and UINT64 data tokens in turn."""
    types = ["UINT8", "UINT16", "UINT32", "UINT64"]
    return single_image([{"name": "F%05d" % i, "space": "BenchSpace", "phase": "DXE",
                          "type": types[i % 4], "value": i & 0xFF} for i in range(count)])


def structured(count, names=True):
    """count named tokens: SKU UINT32, variable-backed UINT16, SKU pointer in turn."""
    tokens = []
    for i in range(count):
        token = {"name": "S%05d" % i, "space": "BenchSpace", "phase": "DXE"}
        if i % 3 == 0:
            token.update(type="UINT32", skus={"0": i, "1": i + 1})
        elif i % 3 == 1:
            token.update(type="UINT16", kind="hii", variable="V%d" % (i % 64),
                         vendor="BenchVendor", value_offset=2 * (i // 64 % 64), value=3)
        else:
            token.update(type="POINTER", max_size=2, skus={"0": [1], "1": [2]})
        tokens.append(token)
    return single_image(tokens, names=names, guids=[VENDOR])


def unnamed(count):
    """The tokens of structured(count) in an image without names."""
    return structured(count, names=False)


def named(count):
    """count named plain UINT32 data tokens: the cost of the names alone."""
    return single_image([{"name": "S%05d" % i, "space": "BenchSpace", "phase": "DXE",
                          "type": "UINT32", "value": i} for i in range(count)], names=True)


def pointers(count):
    """count plain pointer tokens, data and string kinds alternating."""
    tokens = []
    for i in range(count):
        token = {"name": "P%05d" % i, "space": "BenchSpace", "phase": "DXE", "type": "POINTER",
                 "max_size": 2}
        if i % 2:
            token.update(kind="string", value="s")
        else:
            token.update(value=[1, 2])
        tokens.append(token)
    return {"spaces": SPACES, "tokens": tokens,
            "images": {"pei": {"align": False, "names": False},
                       "dxe": {"align": False, "names": False}}}


SIGNATURE = uuid.UUID("3C7D193C-682C-4C14-A68F-552DEA4F437E").bytes_le
TOKENS = 65535


def header(length, token_table, guid_table, pool, names, guids):
    """The 64-byte header of a DXE image without an external map or size table."""
    return SIGNATURE + struct.pack("<IIIIIIIIIIHHHBB", 0, length, 0, token_table, 0, guid_table,
                                   pool, pool, 0, names, TOKENS, 0, guids, 0, 0)


def shared_heads(size):
    """HII SKU UINT8 tokens sharing one head: the verifier must prove it once."""
    skus = 255
    token_table = 64
    guid_table = token_table + 4 * TOKENS
    sku_head = guid_table + 16
    sku_list = sku_head + 8
    elements = sku_list + 1 + skus
    default = elements + 12 * skus
    pool = default + 4
    units = max(4096, (size - pool) // 2 - 1) if size else 4096
    length = pool + 2 * (units + 1)
    hii_sku_u8 = 0x80000000 | 0x20000000 | 0x01000000
    body = struct.pack("<%dI" % TOKENS, *([hii_sku_u8 | sku_head] * TOKENS))
    body += uuid.UUID(VENDOR["guid"]).bytes_le
    body += struct.pack("<II", elements, sku_list)
    body += bytes([skus]) + bytes(range(skus))
    body += struct.pack("<IIHH", 0, default, 0, 0) * skus
    body += bytes(4)
    body += "V".encode("utf-16-le") * units + bytes(2)
    return header(length, token_table, guid_table, pool, 0, 1) + body


def shared_names(size):
    """UINT8 tokens whose name-table entries all name one long name."""
    token_table = 64
    names = token_table + 4 * TOKENS
    values = names + 8 * TOKENS
    pool = values + TOKENS
    chars = max(4096, size - pool - 1) if size else 4096
    length = pool + chars + 1
    body = struct.pack("<%dI" % TOKENS, *[0x01000000 | (values + i) for i in range(TOKENS)])
    body += struct.pack("<II", 0, 0) * TOKENS
    body += bytes(TOKENS)
    body += b"N" * chars + bytes(1)
    return header(length, token_table, 0, pool, names, 0) + body


SHAPES = {"scaled": scaled, "plain": plain, "pointers": pointers, "structured": structured,
          "unnamed": unnamed, "named": named, "spaces": spaces}


def main():
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        sys.exit(0 if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help") else 2)
    command = sys.argv[1]
    if command in ("shared-heads", "shared-names"):
        size = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
        image = (shared_heads if command == "shared-heads" else shared_names)(size)
        with open(sys.argv[2], "wb") as f:
            f.write(image)
        return
    if command == "goals":
        desc, out = goals(), sys.argv[2]
    elif command in SHAPES and len(sys.argv) == 4:
        desc, out = SHAPES[command](int(sys.argv[2])), sys.argv[3]
    else:
        sys.exit("bench_database.py: unknown command or arguments (see --help)")
    with open(out, "w") as f:
        json.dump(desc, f)


main()
