#!/usr/bin/python3
"""The image checker must refuse what it is there to catch.

Each case takes a built frame probe image, breaks one property with pefile,
and expects the matching complaint. Usage: check_images_test.py IMAGE_DIR
"""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_images  # noqa: E402

IMAGE_DIR = None


PROBES = {"x64": "FrameProbeX64", "ia32": "FrameProbeIa32", "aa64": "FrameProbeAa64",
          "arm": "FrameProbeArm"}


def probe(arch):
    return os.path.join(IMAGE_DIR, PROBES[arch] + ".efi")


def set_subsystem(pe):
    pe.OPTIONAL_HEADER.Subsystem = 10


def add_import_directory(pe):
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[check_images.DIRECTORY_IMPORT].VirtualAddress = 0x2000
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[check_images.DIRECTORY_IMPORT].Size = 40


def drop_relocations(pe):
    pe.OPTIONAL_HEADER.DATA_DIRECTORY[check_images.DIRECTORY_BASE_RELOCATION].Size = 0


def clear_relocated_words_and_directory(pe):
    # What an image whose data holds no absolute address looks like.
    width = 8 if pe.OPTIONAL_HEADER.Magic == 0x20B else 4
    for block in pe.DIRECTORY_ENTRY_BASERELOC:
        for entry in block.entries:
            if entry.type != check_images.RELOCATION_ABSOLUTE:
                pe.set_bytes_at_rva(entry.rva, bytes(width))
    drop_relocations(pe)


def forget_one_relocation(pe):
    # One that fixes up a pointer in data (a function table entry).
    def in_data(rva):
        section = pe.get_section_by_rva(rva)
        return not section.Characteristics & check_images.SCN_CNT_CODE
    entry = next(e for b in pe.DIRECTORY_ENTRY_BASERELOC for e in b.entries
                 if e.type != check_images.RELOCATION_ABSOLUTE and in_data(e.rva))
    entry.struct.Data &= 0xFFF  # type 0: padding, relocates nothing


def strip_relocations(pe):
    pe.FILE_HEADER.Characteristics |= check_images.FILE_RELOCS_STRIPPED


def make_entry_arm_code(pe):
    pe.OPTIONAL_HEADER.AddressOfEntryPoint &= ~1


def add_movt_relocation(pe):
    # The first entry of the first block becomes a Thumb MOVW/MOVT pair.
    entry = pe.DIRECTORY_ENTRY_BASERELOC[0].entries[0]
    entry.struct.Data = (7 << 12) | (entry.struct.Data & 0xFFF)


def make_code_writable(pe):
    pe.sections[0].Characteristics |= check_images.SCN_MEM_WRITE


def make_data_executable(pe):
    data = next(s for s in pe.sections if not s.Characteristics & check_images.SCN_CNT_CODE)
    data.Characteristics |= check_images.SCN_MEM_EXECUTE


class CheckImages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def broken(self, arch, name, breaker):
        pe = pefile.PE(probe(arch))
        breaker(pe)
        path = os.path.join(self.dir, name + ".efi")
        pe.write(filename=path)
        return path

    def test_built_probes_pass(self):
        for arch in PROBES:
            self.assertEqual(check_images.check_image(probe(arch)), [], arch)

    def test_aarch64_needs_no_relocation_directory(self):
        # Its code is position-independent: an image whose data holds no
        # absolute address has nothing to relocate.
        path = self.broken("aa64", "ProbeAa64", clear_relocated_words_and_directory)
        self.assertEqual(check_images.check_image(path), [])

    def test_each_fault_is_named(self):
        cases = [
            # (image, saved as, breaker, expected words)
            ("x64", "ProbeIa32", lambda pe: None, "machine 0x8664, expected 0x14c"),
            ("ia32", "ProbeX64", lambda pe: None, "optional header magic 0x10b"),
            ("x64", "ProbeX64", set_subsystem, "subsystem 10"),
            ("ia32", "ProbeIa32", add_import_directory, "import directory"),
            ("x64", "ProbeX64", drop_relocations, "no base relocation directory"),
            ("aa64", "ProbeAa64", drop_relocations, "without a base relocation"),
            ("x64", "ProbeX64", forget_one_relocation, "1 address(es) into the image without"),
            ("ia32", "ProbeIa32", forget_one_relocation, "1 address(es) into the image without"),
            ("arm", "ProbeArm", forget_one_relocation, "without a base relocation"),
            ("arm", "ProbeArm", drop_relocations, "no base relocation directory"),
            ("aa64", "ProbeAa64", strip_relocations, "relocations stripped"),
            ("aa64", "ProbeArm", lambda pe: None, "machine 0xaa64, expected 0x1c4 or 0x1c2"),
            ("arm", "ProbeAa64", lambda pe: None, "optional header magic 0x10b"),
            ("arm", "ProbeArm", make_entry_arm_code, "entry point is not Thumb code"),
            ("arm", "ProbeArm", add_movt_relocation, "base relocation type 7"),
            ("aa64", "ProbeAa64", make_data_executable, "executable but holds no code"),
            ("ia32", "ProbeIa32", make_code_writable, "both writable and executable"),
            ("x64", "ProbeX64", make_data_executable, "executable but holds no code"),
            ("ia32", "Probe", lambda pe: None, "cannot tell the architecture"),
        ]
        for arch, name, breaker, words in cases:
            problems = check_images.check_image(self.broken(arch, name, breaker))
            self.assertTrue(any(words in p for p in problems), f"{name}: {problems}")

    def test_a_missing_expected_image_fails_the_run(self):
        shutil.copy(probe("x64"), self.dir)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_images.main([self.dir, "--expect", "FrameProbeX64", "JotterX64"])
        self.assertEqual(status, 1)
        self.assertIn("MISSING JotterX64.efi", out.getvalue())
        self.assertIn("ok   FrameProbeX64.efi", out.getvalue())


if __name__ == "__main__":
    IMAGE_DIR = sys.argv.pop(1)
    unittest.main()
