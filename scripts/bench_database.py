#!/usr/bin/env python3
"""Writes pcdimage descriptions for scripts/measure.sh.

bench_database.py goals OUT.json      the small database the goal table measures
bench_database.py scaled N OUT.json   N tokens of every kind, for the size curves
"""
import json
import sys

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


def main():
    if sys.argv[1] == "goals":
        desc, out = goals(), sys.argv[2]
    else:
        desc, out = scaled(int(sys.argv[2])), sys.argv[3]
    with open(out, "w") as f:
        json.dump(desc, f)


main()
