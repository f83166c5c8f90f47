#!/usr/bin/env python3
"""A database at the format's limits (65,535 tokens, every kind present)
starts under efihost and every token reads back through --list.

usage: largest_database_test.py PCDIMAGE EFIHOST TALLYMAN_EFI BENCH_DATABASE_PY
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def expected_bytes(token):
    """The bytes a token's default value reads back as."""
    value = token.get("value")
    if "skus" in token:
        value = token["skus"]["0"]
    kind = token.get("kind", "data")
    width = {"UINT8": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8, "BOOLEAN": 1}.get(token["type"])
    if token["type"] == "POINTER":
        # A pointer token reads back as many bytes as its current size.
        return value.encode() + b"\0" if kind == "string" else bytes(value)
    if value is True:
        value = 1
    return int(value).to_bytes(width, "little")


def main():
    pcdimage, efihost, image, bench = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as work:
        desc_path = os.path.join(work, "desc.json")
        subprocess.run([sys.executable, bench, "scaled", "65535", desc_path], check=True)
        out = os.path.join(work, "out")
        subprocess.run([pcdimage, "build", desc_path, "-o", out], check=True,
                       stdout=subprocess.DEVNULL)
        desc = json.load(open(desc_path))
        listing = json.load(open(os.path.join(out, "tokens.json")))
        run = subprocess.run(
            [efihost, image, "--pei-image", os.path.join(out, "pei.img"),
             "--dxe-image", os.path.join(out, "dxe.img"), "--vpd", os.path.join(out, "vpd.bin"),
             "--vpd-address", desc["vpd_region"]["base"], "--list"],
            check=True, capture_output=True, text=True)
    assert "entry status: EFI_SUCCESS" in run.stdout, run.stdout[:2000]
    by_name = {t["name"]: t for t in desc["tokens"]}
    plain = {t["number"]: by_name[t["name"]] for t in listing if "external" not in t}
    read = {}
    for line in run.stdout.splitlines():
        fields = line.split()
        if not fields or not re.fullmatch(r"(0x)?[0-9a-fA-F]+", fields[0]):
            continue
        values = [f for f in fields if f.startswith("hex:")]
        if values:
            read[int(fields[0], 0)] = bytes.fromhex(values[0][4:])
    externals = sum(1 for t in listing if "external" in t)
    assert len(listing) == 65535, len(listing)
    missing = [n for n in plain if n not in read]
    assert not missing, "not listed: %s" % missing[:10]
    wrong = [(n, read[n].hex(), expected_bytes(t).hex()) for n, t in plain.items()
             if read[n] != expected_bytes(t)]
    assert not wrong, "read back wrong (token, read, expected): %s" % wrong[:10]
    external_lines = sum(1 for line in run.stdout.splitlines() if "/0x" in line.split(" ")[0])
    assert external_lines == externals, (external_lines, externals)
    print("65535 tokens started; %d plain tokens read back, %d external tokens listed"
          % (len(plain), externals))


main()
