#!/usr/bin/env python3
"""Searches a function order for Tallyman.efi that LZMA compresses better.

Usage: scripts/link_order_search.py BUILD-DIR ITERATIONS [SEED]

Relinks the image's objects of a configured and built BUILD-DIR (a Release
tree) again and again with lld-link's /order, moving one function or a short
run of functions at a time and keeping every move that leaves the
compressed image no larger. It starts from pcd/tallyman_ia32.order and
writes the best order found back to it, in the form cmake/link_order.py
reads. The order changes no instruction, only where each function lies, so
the result needs no other check than the size.
"""
import lzma
import os
import random
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cmake"))
from link_order import list_key, listed_names, map_names, order_name  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORDER_LIST = os.path.join(ROOT, "pcd", "tallyman_ia32.order")


def link_command(build):
    # The image's first link in build.ninja: the link without /order.
    for line in open(os.path.join(build, "build.ninja")):
        if "lld-link" in line and "/images/Tallyman.efi " in line:
            command = line.split("COMMAND = ", 1)[1]
            words = shlex.split(command.split(" && ")[1])
            return [w for w in words if not w.startswith(("/order:", "/map:", "/out:"))]
    sys.exit("no link command for Tallyman.efi in " + build)


def start_order(image_map):
    # The list's names as the map spells them, then what the list lacks.
    names = map_names(image_map)
    listed = listed_names(ORDER_LIST, names)
    return listed + [n for n in names if n not in listed]


def main(build, iterations, seed=1):
    work = tempfile.mkdtemp()
    command = link_command(build)
    efi, mapfile, order = (os.path.join(work, n) for n in ("o.efi", "o.map", "order.txt"))

    def size(names):
        with open(order, "w") as out:
            out.write("".join(order_name("x86", n) + "\n" for n in names))
        subprocess.run(command + ["/order:@" + order, "/map:" + mapfile, "/out:" + efi],
                       check=True, cwd=os.path.join(build, "pcd"), capture_output=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "cmake", "drop_dos_stub.py"), efi],
                       check=True)
        image = open(efi, "rb").read()
        return len(lzma.compress(image, format=lzma.FORMAT_ALONE, preset=9 | lzma.PRESET_EXTREME))

    current = start_order(os.path.join(build, "images", "Tallyman.map"))
    best = size(current)
    print("start", best, flush=True)
    rng = random.Random(int(seed))
    for step in range(int(iterations)):
        trial = current[:]
        start = rng.randrange(len(trial))
        run = 1 if rng.random() < 0.5 else rng.randint(2, 8)
        moved = trial[start:start + run]
        del trial[start:start + run]
        at = rng.randrange(len(trial) + 1)
        trial[at:at] = moved
        trial_size = size(trial)
        if trial_size <= best:
            if trial_size < best:
                print(step, trial_size, flush=True)
            best, current = trial_size, trial
    with open(ORDER_LIST, "w") as out:
        out.write("# Tallyman.efi's functions and constant data in image order, found by\n"
                  "# scripts/link_order_search.py\n")
        out.write("".join(list_key(n) + "\n" for n in current))
    print("best", best)


if __name__ == "__main__":
    main(*sys.argv[1:])
