#!/usr/bin/python3
"""Writes the golden corpus: random but consistent database descriptions,
built with pcdimage into PEI/DXE images (plus VPD region and variable store),
each with a random operation list: one JSON case a line, xz-packed.

    generate.py PCDIMAGE [--out cases.jsonl.xz] [--cases N]
    generate.py PCDIMAGE --describe SEED    # a case's description

Fixed seeds: the same pcdimage gives the same file byte for byte, and a
case's seed alone gives its description again (`pcdimage dump` shows what
the images hold). The built
images are committed, so the corpus stays as it is when pcdimage changes;
re-run this only to make a new corpus (and then re-record it).
"""

import argparse
import lzma
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

TYPES = ["UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN", "POINTER"]
WIDTH = {"UINT8": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8, "BOOLEAN": 1}
VPD_BASE = 0x6F000000  # free in 32- and 64-bit processes; VPD offsets are absolute
CALLBACKS = ["A", "B", "C"]


def rand_guid(rng):
    b = rng.getrandbits(128).to_bytes(16, "big")
    h = b.hex().upper()
    return f"{h[0:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:32]}"


def rand_name(rng, prefix, used):
    while True:
        n = prefix + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                             for _ in range(rng.randint(1, 12)))
        if n not in used:
            used.add(n)
            return n


def rand_number(rng, width):
    bits = width * 8
    r = rng.random()
    if r < 0.2:
        return 0
    if r < 0.3:
        return (1 << bits) - 1
    return rng.getrandbits(bits)


def rand_value(rng, typ, max_size, kind):
    if typ == "BOOLEAN":
        return rng.choice([True, False, False, 0, 1, 2, 0xFF])
    if typ != "POINTER":
        return rand_number(rng, WIDTH[typ])
    # POINTER: text or bytes that fit max_size
    form = rng.random()
    if kind in ("string", "hii") and form < 0.4 and max_size >= 2:
        n = rng.randint(0, max_size // 2 - 1)
        return {"utf16": "".join(rng.choice("abcXYZ 019") for _ in range(n))}
    if form < 0.7 and max_size >= 1:
        n = rng.randint(0, max_size - 1)
        return "".join(rng.choice("abcdefXYZ-_ 0123") for _ in range(n))
    n = rng.randint(0, max_size)
    return [rng.randrange(256) for _ in range(n)]


class CaseBuilder:
    def __init__(self, rng, index):
        self.rng = rng
        self.index = index
        self.names = set()

    def description(self):
        rng = self.rng
        spaces = [{"name": rand_name(rng, "gSpace", self.names), "guid": rand_guid(rng)}
                  for _ in range(rng.randint(1, 4))]
        guids = [{"name": rand_name(rng, "gVendor", self.names), "guid": rand_guid(rng)}
                 for _ in range(rng.randint(0, 2))]
        vendors = [s["name"] for s in spaces] + [g["name"] for g in guids]
        variables = [rand_name(rng, "Var", self.names) for _ in range(rng.randint(1, 3))]
        with_vpd = rng.random() < 0.75
        no_pei = rng.random() < 0.06
        sku_ids = sorted(set([0] + rng.sample(range(1, 256), rng.randint(0, 3))
                             + ([rng.randint(1, 4)] if rng.random() < 0.5 else [])))
        desc = {"spaces": spaces}
        if guids:
            desc["guids"] = guids
        images = {}
        for phase in ("pei", "dxe"):
            opts = {}
            if rng.random() < 0.15:
                opts["names"] = False
            if rng.random() < 0.3:
                opts["zero_fill"] = True
            if rng.random() < 0.15:
                opts["align"] = False
            if rng.random() < 0.4:
                opts["active_sku"] = rng.choice(sku_ids + [rng.randrange(256)])
            if rng.random() < 0.1:
                opts["extra_guids"] = [rand_guid(rng)]
            if opts:
                images[phase] = opts
        if images:
            desc["images"] = images
        if with_vpd:
            desc["vpd_region"] = {"base": hex(VPD_BASE), "size": rng.choice([512, 1024, 2048])}
        tokens = []
        externals = {}
        count = rng.randint(0, 24) if rng.random() < 0.1 else rng.randint(3, 18)
        for _ in range(count):
            tokens.append(self.token(spaces, vendors, variables, with_vpd, no_pei, sku_ids,
                                     externals))
        # A few fixed shapes: an empty database, and one with PEI tokens only.
        if self.index % 40 == 39:
            tokens = []
        elif self.index % 40 == 19:
            tokens = [t for t in tokens if t["phase"] == "PEI"]
        desc["tokens"] = tokens
        return desc

    def token(self, spaces, vendors, variables, with_vpd, no_pei, sku_ids, externals):
        rng = self.rng
        typ = rng.choice(TYPES)
        kinds = ["data"] * 4 + ["hii"] * 2 + (["vpd"] * 2 if with_vpd else [])
        if typ == "POINTER":
            kinds += ["string"] * 3
        kind = rng.choice(kinds)
        phase = "DXE" if no_pei or rng.random() < 0.55 else "PEI"
        space = rng.choice(spaces)["name"]
        t = {"name": rand_name(rng, "Pcd", self.names), "space": space, "phase": phase,
             "type": typ}
        if kind != "data":
            t["kind"] = kind
        if rng.random() < 0.4:
            used = externals.setdefault((space, phase), set())
            while True:
                x = rng.choice([rng.randint(1, 40), rng.getrandbits(32) or 1, rng.randint(0, 3)])
                if x not in used:
                    used.add(x)
                    break
            t["external"] = x
        max_size = None
        if typ == "POINTER":
            max_size = rng.choice([1, 2, 4, 7, 8, 12, 16, 24, 33])
            t["max_size"] = max_size
        if kind == "hii":
            t["variable"] = rng.choice(variables)
            t["vendor"] = rng.choice(vendors)
            t["value_offset"] = rng.choice([0, 0, 1, 2, 4, 8, rng.randint(0, 40)])
        if rng.random() < 0.3 and len(sku_ids) > 1:
            ids = [0] + rng.sample(sku_ids[1:], rng.randint(1, len(sku_ids) - 1))
            skus = {}
            for i in sorted(ids):
                v = rand_value(rng, typ, max_size, kind)
                if i != 0 and kind == "hii" and rng.random() < 0.4:
                    o = {"value": v}
                    if rng.random() < 0.6:
                        o["variable"] = rng.choice(variables)
                    if rng.random() < 0.6:
                        o["value_offset"] = rng.randint(0, 24)
                    v = o
                skus[str(i)] = v
            t["skus"] = skus
            if rng.random() < 0.2:
                order = list(ids)
                rng.shuffle(order)
                t["sku_order"] = order
        else:
            v = rand_value(rng, typ, max_size, kind)
            if rng.random() < 0.2:
                v = False if typ == "BOOLEAN" else ([] if typ == "POINTER" else 0)
            if not (v == 0 and rng.random() < 0.3):
                t["value"] = v
            if rng.random() < 0.05:
                t["zero_fill"] = False
        return t


def build(pcdimage, desc, workdir):
    path = os.path.join(workdir, "desc.json")
    with open(path, "w") as f:
        json.dump(desc, f)
    out = os.path.join(workdir, "out")
    shutil.rmtree(out, ignore_errors=True)  # no file of the previous case stays
    r = subprocess.run([pcdimage, "build", path, "-o", out], capture_output=True, text=True)
    if r.returncode != 0:
        return None, r.stderr.strip()
    res = {}
    for name in ("pei.img", "dxe.img", "vpd.bin"):
        p = os.path.join(out, name)
        if os.path.exists(p):
            with open(p, "rb") as f:
                res[name] = f.read()
    with open(os.path.join(out, "tokens.json")) as f:
        res["tokens"] = json.load(f)
    return res, None


def u16(text):
    return (text + "\0").encode("utf-16-le")


class Ops:
    """A random session for one built case."""

    def __init__(self, rng, desc, tokens):
        self.rng = rng
        self.desc = desc
        self.tokens = tokens
        self.ops = []
        self.watched = []  # (GUID or None, number) given to CallbackOnSet
        self.space_guid = {s["name"]: s["guid"] for s in desc["spaces"]}
        self.vendor_guid = dict(self.space_guid)
        for g in desc.get("guids", []):
            self.vendor_guid[g["name"]] = g["guid"]
        self.total = len(tokens)
        self.skus = sorted({int(k) for t in desc["tokens"] for k in t.get("skus", {})} | {0})
        self.variables = []  # (name, vendor guid) of HII tokens, SKU overrides too
        for t in desc["tokens"]:
            if t.get("kind") == "hii":
                names = {t["variable"]}
                for v in t.get("skus", {}).values():
                    if isinstance(v, dict) and "variable" in v:
                        names.add(v["variable"])
                for n in sorted(names):
                    pair = (n, self.vendor_guid[t["vendor"]])
                    if pair not in self.variables:
                        self.variables.append(pair)

    def token_number(self):
        rng = self.rng
        r = rng.random()
        if r < 0.85 and self.total:
            return rng.randint(1, self.total)
        return rng.choice([0, self.total + 1, self.total + rng.randint(2, 5), 0xFFFF, 0x7FFFFFFF,
                           0xFFFFFFFF])

    def listing(self, n):
        return self.tokens[n - 1] if 1 <= n <= self.total else None

    def guid_token(self):
        """(guid, external number) of an external token, or a miss."""
        rng = self.rng
        ext = [t for t in self.tokens if t["external"]]
        r = rng.random()
        if ext and r < 0.8:
            t = rng.choice(ext)
            return self.space_text(t["space"]), t["external_number"]
        if r < 0.9:
            space = rng.choice(self.desc["spaces"])["guid"]
            return space, rng.choice([0, rng.randint(1, 50), 0xFFFFFFFF])
        return rand_guid(rng), rng.randint(0, 50)

    def space_text(self, space):
        return self.space_guid[space]

    def value(self, width):
        return rand_number(self.rng, width)

    def buffer(self, max_size):
        rng = self.rng
        r = rng.random()
        if r < 0.3:
            size = max_size
        elif r < 0.6:
            size = rng.randint(0, max_size) if max_size else 0
        elif r < 0.8:
            size = max_size + rng.randint(1, 4)
        else:
            size = rng.randint(0, 40)
        data = bytes(rng.randrange(256) for _ in range(min(size, rng.randint(0, size + 2))))
        return data.hex(), size

    def add(self, *op):
        self.ops.append(list(op))

    def read(self):
        rng = self.rng
        member = rng.choice(["Get8", "Get16", "Get32", "Get64", "GetBool", "GetPtr", "GetSize"])
        n = self.token_number()
        t = self.listing(n)
        if t and rng.random() < 0.7:  # mostly the member that fits the type
            member = {"UINT8": "Get8", "UINT16": "Get16", "UINT32": "Get32", "UINT64": "Get64",
                      "BOOLEAN": "GetBool", "POINTER": "GetPtr"}[t["type"]]
            if rng.random() < 0.2:
                member = "GetSize"
        if rng.random() < 0.6:
            self.add("Token" + member, n)
        else:
            g, x = self.guid_token()
            self.add(member + self.via_table(), g, x)

    def via_table(self):
        return "@token" if self.rng.random() < 0.3 else ""

    def write(self):
        rng = self.rng
        watched = rng.random() < 0.4 and self.watched
        if watched:  # a token whose callbacks were registered, by number or by GUID
            g, n = rng.choice(self.watched)
            by_guid = g is not None and rng.random() < 0.8
            if g is not None and not by_guid:
                n = self.number_of(g, n) or n
        else:
            n = self.token_number()
            by_guid = rng.random() < 0.4
        t = self.listing(n) if not by_guid else None
        typ = t["type"] if t and rng.random() < 0.8 else rng.choice(TYPES)
        ext = []
        if by_guid:
            if watched:
                x = n
            else:
                g, x = self.guid_token()
            ext = [e for e in self.tokens if e["external"] and
                   self.space_text(e["space"]) == g and e["external_number"] == x]
            if ext and rng.random() < 0.8:
                typ = ext[0]["type"]
            head, args = "", [g, x]
        else:
            head, args = "Token", [n]
        table = self.via_table() if by_guid else ""
        if typ == "POINTER":
            max_size = (ext[0] if ext else t or {}).get("max_size") or 8
            data, size = self.buffer(max_size)
            self.add(head + "SetPtr" + table, *args, data, size)
        elif typ == "BOOLEAN":
            self.add(head + "SetBool" + table, *args, rng.choice([0, 1, 1, 2, 0x80, 0xFF]))
        else:
            width = WIDTH[typ]
            self.add(head + "Set" + str(width * 8) + table, *args, self.value(width))

    def number_of(self, guid, external):
        """The token number of an external token, if there is one."""
        for e in self.tokens:
            if e["external"] and self.space_text(e["space"]) == guid and \
                    e["external_number"] == external:
                return e["number"]
        return None

    def callback(self):
        rng = self.rng
        cb = rng.choice(CALLBACKS) if rng.random() < 0.97 else "-"  # "-": a null function
        cancel = rng.random() < 0.3
        if cancel and self.watched and rng.random() < 0.7:
            g, n = rng.choice(self.watched)
        elif rng.random() < 0.6:
            g, n = None, self.token_number()
        else:
            g, n = self.guid_token()
        self.add(("CancelCallback" if cancel else "CallbackOnSet") + self.via_table(), g, n, cb)
        if not cancel and cb != "-" and (g, n) not in self.watched:
            self.watched.append((g, n))

    def walks(self):
        self.add("WalkTokens" + self.via_table(), None)
        for s in self.desc["spaces"]:
            self.add("WalkTokens" + self.via_table(), s["guid"])
        self.add("WalkSpaces" + self.via_table())

    def enumerate_step(self):
        rng = self.rng
        if rng.random() < 0.6:
            if rng.random() < 0.5:
                self.add("GetNextToken" + self.via_table(), None, self.token_number())
            else:
                g, x = self.guid_token()
                self.add("GetNextToken" + self.via_table(), g, x)
        else:
            g = rng.choice([None, rand_guid(rng)] + [s["guid"] for s in self.desc["spaces"]])
            self.add("GetNextTokenSpace" + self.via_table(), g)

    def info(self):
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            self.add("TokenGetInfo", self.token_number())
        elif r < 0.6:
            self.add("GetInfo" + ("@tokeninfo" if rng.random() < 0.3 else ""), None,
                     self.token_number())
        else:
            g, x = self.guid_token()
            self.add("GetInfo" + ("@tokeninfo" if rng.random() < 0.3 else ""), g, x)

    def sku(self):
        rng = self.rng
        if rng.random() < 0.3:
            self.add("GetSku" + ("@tokeninfo" if rng.random() < 0.3 else ""))
            return
        sku = rng.choice(self.skus + [rng.randrange(256), 0x1FF, 0x100 + rng.choice(self.skus)])
        self.add("SetSku" + self.via_table(), sku)

    def variable(self):
        rng = self.rng
        if not self.variables:
            return
        name, vendor = rng.choice(self.variables)
        r = rng.random()
        if r < 0.55:
            data = bytes(rng.randrange(256) for _ in range(rng.randint(0, 48)))
            if not data:
                data = b"\x01"
            self.add("SetVariable", name, vendor, rng.choice([7, 7, 3, 6]), data.hex())
        elif r < 0.75:
            self.add("DeleteVariable", name, vendor)
        else:
            self.add("GetVariable", name, vendor)

    def session(self):
        rng = self.rng
        self.walks()
        # Every reader and writer member at least once, then a random mix.
        for n in range(1, self.total + 1):
            if rng.random() < 0.5:
                self.add("TokenGetSize", n)
        steps = [(self.read, 30), (self.write, 24), (self.callback, 10), (self.enumerate_step, 8),
                 (self.info, 10), (self.sku, 7), (self.variable, 8)]
        funcs = [f for f, w in steps for _ in range(w)]
        for _ in range(rng.randint(40, 110)):
            rng.choice(funcs)()
            if rng.random() < 0.03:
                self.walks()
        # Each token read by its own type after everything, so the end state shows.
        for n in range(1, self.total + 1):
            t = self.listing(n)
            member = {"UINT8": "TokenGet8", "UINT16": "TokenGet16", "UINT32": "TokenGet32",
                      "UINT64": "TokenGet64", "BOOLEAN": "TokenGetBool",
                      "POINTER": "TokenGetPtr"}[t["type"]]
            self.add(member, n)
        return self.ops


def initial_variables(rng, ops):
    """Some HII variables present at start, of varying length."""
    out = []
    for name, vendor in ops.variables:
        if rng.random() < 0.5:
            data = bytes(rng.randrange(256) for _ in range(rng.randint(1, 48)))
            out.append({"name": name, "vendor": vendor, "attributes": rng.choice([7, 7, 3]),
                        "data": data.hex()})
    return out


def listed_tokens(tokens):
    """What the operations need of pcdimage's token listing."""
    return [{"number": t["number"], "type": t["type"], "space": t["space"],
             "external": "external" in t, "external_number": t.get("external", 0),
             "max_size": t.get("max_size", 0)} for t in tokens]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pcdimage")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "cases.jsonl.xz"))
    ap.add_argument("--cases", type=int, default=240)
    ap.add_argument("--describe", type=int, metavar="SEED",
                    help="print the description of the case with this seed and stop")
    args = ap.parse_args()
    if args.describe is not None:
        rng = random.Random(args.describe)
        print(json.dumps(CaseBuilder(rng, args.describe - 1000).description(), indent=1))
        return
    made = 0
    lines = []
    with tempfile.TemporaryDirectory() as tmp:
        while made < args.cases:
            rng = random.Random(1000 + made)
            desc = CaseBuilder(rng, made).description()
            built, error = build(args.pcdimage, desc, tmp)
            if built is None:
                sys.exit(f"case seed {1000 + made}: pcdimage refused the description: {error}")
            tokens = listed_tokens(built["tokens"])
            ops = Ops(rng, desc, tokens)
            session = ops.session()
            case = {
                "case": f"{made:04d}",
                "seed": 1000 + made,
                "pei": built["pei.img"].hex(),
                "dxe": built["dxe.img"].hex(),
                "variables": initial_variables(rng, ops),
                "ops": session,
            }
            if not any(t["phase"] == "PEI" for t in desc["tokens"]) and rng.random() < 0.5:
                case["pei"] = None  # no PEI database HOB at all
            if "vpd.bin" in built:
                case["vpd"] = {"base": VPD_BASE, "bytes": built["vpd.bin"].hex()}
            lines.append(json.dumps(case, separators=(",", ":"), sort_keys=True))
            made += 1
    with open(args.out, "wb") as f:
        f.write(lzma.compress(("\n".join(lines) + "\n").encode(), preset=9))
    print(f"{made} cases in {args.out}")


if __name__ == "__main__":
    main()
