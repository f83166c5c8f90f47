#!/usr/bin/python3
"""`cmake --install` writes SHA256SUMS beside the images, naming each one.

Installs the build into a fresh prefix, then checks that SHA256SUMS lists
exactly the installed .efi images, that every name given is among them, and
that each recorded hash is the installed file's.

Usage: check_installed_sums.py BUILD_DIR PREFIX IMAGE...
"""

import hashlib
import os
import shutil
import subprocess
import sys

IMAGES = "share/firmware-drivers/images"


def main(argv):
    build_dir, prefix, expected = argv[0], argv[1], argv[2:]
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    folder = os.path.join(prefix, IMAGES)
    recorded = {}
    with open(os.path.join(folder, "SHA256SUMS")) as sums:
        for line in sums:
            digest, name = line.rstrip("\n").split("  ", 1)
            recorded[name] = digest
    problems = []
    installed = sorted(f for f in os.listdir(folder) if f.endswith(".efi"))
    if sorted(recorded) != installed:
        problems.append(f"SHA256SUMS lists {sorted(recorded)}, installed are {installed}")
    for name in expected:
        if f"{name}.efi" not in recorded:
            problems.append(f"{name}.efi is not in SHA256SUMS")
    for name, digest in recorded.items():
        path = os.path.join(folder, name)
        if os.path.exists(path):
            actual = hashlib.sha256(open(path, "rb").read()).hexdigest()
            if actual != digest:
                problems.append(f"{name}: SHA256SUMS says {digest}, the file is {actual}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"SHA256SUMS names and matches all {len(recorded)} installed images")
        shutil.rmtree(prefix, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
