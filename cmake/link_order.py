"""Writes a linker order file (/order:@file) for an image from its link map.

Usage: link_order.py MACHINE ORDER-LIST MAP OUT

ORDER-LIST names the image's functions and constant data in the order
wanted, one a line (# starts a comment). A name of an anonymous namespace is
written with ?A0x@ where its decorated name carries ?A0x<hash>@: the compiler
derives the hash from the source file's path, so it differs between
checkouts, and the first link's map supplies the real name. Names the map
lacks (a function renamed, folded or inlined away) are left out; what the
list lacks is placed after the listed ones, in the linker's own order. On x86
(MACHINE) lld-link prefixes an undecorated order name with the underscore of
C symbols, so the name goes out without its own.
"""
import re
import sys

ANONYMOUS = re.compile(r"\?A0x[0-9A-F]+@")
SYMBOL = re.compile(r"\s*000[0-9]:[0-9a-f]+\s+(\S+)\s+[0-9a-f]+")


def order_name(machine, name):
    undecorated = not name.startswith("?") and "@" not in name
    if machine == "x86" and undecorated and name.startswith("_"):
        return name[1:]
    return name


def list_key(name):
    """A map name as the order list spells it: without the anonymous hash."""
    return ANONYMOUS.sub("?A0x@", name)


def map_names(map_path):
    """The symbols of a link map, in map order."""
    names = []
    for line in open(map_path):
        match = SYMBOL.match(line)
        if match:
            names.append(match.group(1))
    return names


def listed_names(order_list, names):
    """The names of the order list that the map has, as the map spells them."""
    real = {}
    for name in names:
        real.setdefault(list_key(name), name)
    listed = []
    for line in open(order_list):
        key = line.split("#", 1)[0].strip()
        if key in real and real[key] not in listed:
            listed.append(real[key])
    return listed


def main(machine, order_list, map_path, out_path):
    wanted = listed_names(order_list, map_names(map_path))
    with open(out_path, "w") as out:
        out.write("".join(order_name(machine, name) + "\n" for name in wanted))


if __name__ == "__main__":
    main(*sys.argv[1:])
