#!/usr/bin/python3
"""Two builds of one source tree in two folders must give byte-identical images.

Copies the tracked sources into two differently named and nested folders,
configures and builds the given image targets in a build folder beside each
copy, and compares every .efi image the two builds produced, byte for byte.
Nothing of the link time or of either path may reach an image.

Usage: check_reproducible.py SOURCE_DIR WORK_DIR TARGET...
"""

import filecmp
import os
import shutil
import subprocess
import sys


def copy_sources(source_dir, destination):
    """The files git knows and does not ignore (or, outside a checkout, the tree)."""
    try:
        listed = subprocess.run(
            ["git", "-C", source_dir, "ls-files", "-z", "--cached", "--others",
             "--exclude-standard"], check=True, capture_output=True).stdout.decode().split("\0")
    except (OSError, subprocess.CalledProcessError):
        shutil.copytree(source_dir, destination, ignore=shutil.ignore_patterns("build*", ".git"))
        return
    for name in filter(None, listed):
        source = os.path.join(source_dir, name)
        if not os.path.isfile(source):
            continue  # deleted in the worktree but not yet committed
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)


def build(source, build_dir, targets):
    subprocess.run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", *targets, "--", "-j", "2"],
                   check=True, stdout=subprocess.DEVNULL)
    images = os.path.join(build_dir, "images")
    return sorted(f for f in os.listdir(images) if f.endswith(".efi"))


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    source_dir, work_dir, targets = argv[0], argv[1], argv[2:]
    shutil.rmtree(work_dir, ignore_errors=True)
    trees = [os.path.join(work_dir, "first"), os.path.join(work_dir, "second", "deeper-tree")]
    built = []
    for tree in trees:
        copy_sources(source_dir, os.path.join(tree, "src"))
        built.append(build(os.path.join(tree, "src"), os.path.join(tree, "out"), targets))
    if built[0] != built[1] or not built[0]:
        print(f"the two builds made different image sets: {built[0]} and {built[1]}")
        return 1
    failed = False
    for image in built[0]:
        first, second = (os.path.join(tree, "out", "images", image) for tree in trees)
        if filecmp.cmp(first, second, shallow=False):
            print(f"same {image}")
        else:
            print(f"DIFFERENT {image}: {first} and {second}")
            failed = True
    if not failed:
        shutil.rmtree(work_dir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
