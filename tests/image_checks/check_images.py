#!/usr/bin/python3
"""Checks every produced .efi image with an independent PE reader.

For each image: the machine matches the architecture its name states (suffix
X64, Ia32, Aa64 or Arm, or a known IA-32-only deliverable), the optional
header magic is PE32 for IA-32 and ARM and PE32+ for x86-64 and AArch64, the
subsystem is EFI boot-service driver, the image may be relocated (relocations
not stripped) and its base relocations are of the one type its architecture
needs, there is no import directory, and no section is both writable and
executable (nor writable code, nor executable data), and no address into
the image sits in its data (or AArch64 code) without a relocation. An ARM
image's entry is Thumb code. Every name given with --expect must be present. Prints each
image's size in bytes.

Base relocations: x86 and ARM code holds absolute addresses (on ARM in
literal words, since the Thumb MOVW/MOVT pair is refused by loaders), so
those images need a non-empty directory. AArch64 code reaches its own data
PC-relatively; only absolute addresses in data (function tables) need DIR64
entries, and an image without any carries no directory at all and still
loads at any address.

Usage: check_images.py IMAGE_DIR [--expect NAME ...]
"""

import argparse
import os
import sys

import pefile

ARCHES = {
    # scan_code: whether code is searched for unrelocated addresses too (x86
    # code holds them at any offset, ARM literal words sit among Thumb
    # instructions; AArch64 code is whole aligned words with no literals).
    "x64": {"machines": (0x8664,), "magic": 0x20B, "relocation": 10, "relocation_name": "DIR64",
            "relocations_required": True},
    "ia32": {"machines": (0x14C,), "magic": 0x10B, "relocation": 3, "relocation_name": "HIGHLOW",
             "relocations_required": True},
    "aa64": {"machines": (0xAA64,), "magic": 0x20B, "relocation": 10, "relocation_name": "DIR64",
             "relocations_required": False, "scan_code": True},
    # Thumb (0x1C2) or Thumb-2 (ARMNT, 0x1C4), which lld-link writes.
    "arm": {"machines": (0x1C4, 0x1C2), "magic": 0x10B, "relocation": 3,
            "relocation_name": "HIGHLOW", "relocations_required": True},
}
SUFFIXES = {"X64": "x64", "Ia32": "ia32", "Aa64": "aa64", "Arm": "arm"}
# Deliverables built for one architecture only carry no suffix.
SINGLE_ARCH_IMAGES = {"Tallyman": "ia32"}
SUBSYSTEM_BOOT_SERVICE_DRIVER = 11
DIRECTORY_IMPORT = 1
DIRECTORY_BASE_RELOCATION = 5
RELOCATION_ABSOLUTE = 0
FILE_RELOCS_STRIPPED = 0x0001
SCN_CNT_CODE = 0x00000020
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000


def unrelocated_addresses(pe, arch, relocated):
    """RVAs of aligned pointer-sized words that hold an address inside the
    image at its preferred base yet have no base relocation: such a word
    would point into the wrong place once the image loads elsewhere."""
    width = 8 if pe.OPTIONAL_HEADER.Magic == 0x20B else 4
    base = pe.OPTIONAL_HEADER.ImageBase
    end = base + pe.OPTIONAL_HEADER.SizeOfImage
    found = []
    for section in pe.sections:
        if section.Name.rstrip(b"\0") == b".reloc":
            continue
        if section.Characteristics & SCN_CNT_CODE and not ARCHES[arch].get("scan_code"):
            continue
        data = section.get_data()[:section.Misc_VirtualSize]
        for offset in range(0, len(data) - width + 1, width):
            value = int.from_bytes(data[offset:offset + width], "little")
            rva = section.VirtualAddress + offset
            if base <= value < end and rva not in relocated:
                found.append(rva)
    return found


def arch_of(name):
    if name in SINGLE_ARCH_IMAGES:
        return SINGLE_ARCH_IMAGES[name]
    for suffix, arch in SUFFIXES.items():
        if name.endswith(suffix):
            return arch
    return None


def check_image(path):
    """Returns a list of problems with one image (empty when it is sound)."""
    name = os.path.splitext(os.path.basename(path))[0]
    arch = arch_of(name)
    if arch is None:
        return [f"cannot tell the architecture of {name}: name it "
                + " or ".join(f"...{suffix}" for suffix in SUFFIXES)]
    want = ARCHES[arch]
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
    except pefile.PEFormatError as e:
        return [f"not a readable PE image: {e}"]

    problems = []
    machine = pe.FILE_HEADER.Machine
    if machine not in want["machines"]:
        expected = " or ".join(f"{m:#x}" for m in want["machines"])
        problems.append(f"machine {machine:#x}, expected {expected} for {arch}")
    magic = pe.OPTIONAL_HEADER.Magic
    if magic != want["magic"]:
        problems.append(f"optional header magic {magic:#x}, expected {want['magic']:#x} for {arch}")
    subsystem = pe.OPTIONAL_HEADER.Subsystem
    if subsystem != SUBSYSTEM_BOOT_SERVICE_DRIVER:
        problems.append(f"subsystem {subsystem}, expected {SUBSYSTEM_BOOT_SERVICE_DRIVER} "
                        "(EFI boot-service driver)")

    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    imports = directories[DIRECTORY_IMPORT] if len(directories) > DIRECTORY_IMPORT else None
    if (imports is not None and imports.Size != 0) or getattr(pe, "DIRECTORY_ENTRY_IMPORT", None):
        problems.append("has an import directory")

    relocations = (directories[DIRECTORY_BASE_RELOCATION]
                   if len(directories) > DIRECTORY_BASE_RELOCATION else None)
    blocks = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None) or []
    if pe.FILE_HEADER.Characteristics & FILE_RELOCS_STRIPPED:
        problems.append("relocations stripped: the image loads only at its preferred base")
    if want["relocations_required"] and (relocations is None or relocations.Size == 0
                                         or not blocks):
        problems.append("no base relocation directory, or an empty one")
    relocated = set()
    for block in blocks:
        for entry in block.entries:
            if entry.type not in (RELOCATION_ABSOLUTE, want["relocation"]):
                problems.append(f"base relocation type {entry.type} at RVA {entry.rva:#x}; "
                                f"{arch} images may hold only {want['relocation_name']}")
                break
            if entry.type != RELOCATION_ABSOLUTE:
                relocated.add(entry.rva)
    unrelocated = unrelocated_addresses(pe, arch, relocated)
    if unrelocated:
        places = ", ".join(f"{rva:#x}" for rva in unrelocated[:4])
        problems.append(f"{len(unrelocated)} address(es) into the image without a base "
                        f"relocation, at RVA {places}")
    if arch == "arm" and not pe.OPTIONAL_HEADER.AddressOfEntryPoint & 1:
        problems.append("entry point is not Thumb code (bit 0 of its address clear)")
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        flags = section.Characteristics
        if flags & SCN_MEM_WRITE and flags & (SCN_MEM_EXECUTE | SCN_CNT_CODE):
            problems.append(f"section {name} is both writable and executable")
        elif flags & SCN_MEM_EXECUTE and not flags & SCN_CNT_CODE:
            problems.append(f"section {name} is executable but holds no code")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image_dir")
    parser.add_argument("--expect", nargs="*", default=[], metavar="NAME",
                        help="image names (without .efi) that must be present")
    args = parser.parse_args(argv)

    images = sorted(f for f in os.listdir(args.image_dir) if f.endswith(".efi"))
    failed = False
    for expected in args.expect:
        if f"{expected}.efi" not in images:
            print(f"MISSING {expected}.efi in {args.image_dir}")
            failed = True
    if not images:
        print(f"no .efi images in {args.image_dir}")
        return 1
    for image in images:
        path = os.path.join(args.image_dir, image)
        problems = check_image(path)
        size = os.path.getsize(path)
        if problems:
            failed = True
            print(f"FAIL {image} ({size} bytes)")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"ok   {image} {size} bytes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
