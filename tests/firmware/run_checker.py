#!/usr/bin/python3
"""Runs the firmware checker after the real driver images, under U-Boot in QEMU or on efihost.

u-boot: boots the ROM of the architecture headless, stops its autoboot,
places the images in guest memory (QEMU loader devices) and types one
`bootefi ADDR:SIZE` per image: the test platform driver (which also loads
and starts the Tallyman image of the architecture), the drivers, then the
checker.

efihost: runs the drivers and the checker on our platform model, with the
checker's database and an SMBIOS table dump; the checker's lines come back
in the report's console section.

Either way the checker's lines are printed and its check lines (PASS/FAIL)
compared with the stored expectation. Exit status: 0 passed, 1 failed (a
failed check, a fault, a driver that failed, a timeout, or lines that differ
from the expectation), 77 skipped (QEMU, the ROM or a signing tool is not
installed).

--signed runs signed copies of every image of the stage, made with a key
hierarchy of the run's own (signing.py); --secure-boot (u-boot, AArch64)
also enrols those keys at the prompt and shows three images refused
(secure_boot.py).

Usage:
  run_checker.py u-boot --arch x64|ia32|aa64|arm --images DIR --firmware-images DIR
                 --pcdimage BIN --database JSON --expected FILE... --work DIR
                 [--signed | --secure-boot]
  run_checker.py efihost --arch x64|ia32 --images DIR --firmware-images DIR
                 --efihost BIN --database JSON --smbios DUMP --expected FILE... --work DIR
                 [--signed]
"""

import argparse
import difflib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

import secure_boot
import signing

SKIP = 77

class Arch:
    """One architecture's run: QEMU, U-Boot and the images."""

    def __init__(self, suffix, qemu, package, rom, tallyman, drivers, machine=(),
                 ram_base=0, efihost=True, secure_boot=False):
        self.suffix = suffix          # of the test images (TestPlatform<suffix>.efi)
        self.qemu = qemu
        self.package = package        # the Debian package of that QEMU
        self.rom = rom                # U-Boot's build for that machine
        self.machine = list(machine)  # QEMU's machine and processor options
        self.tallyman = tallyman      # the test platform driver starts it
        self.drivers = drivers        # started in this order after the test platform
        self.ram_base = ram_base      # guest-physical start of RAM
        self.efihost = efihost        # efihost runs only x86 images
        self.secure_boot = secure_boot  # Debian builds that U-Boot with UEFI Secure Boot


ARM_VIRT = ["-machine", "virt"]
ARCHES = {
    "x64": Arch("X64", "qemu-system-x86_64", "qemu-system-x86",
                "/usr/lib/u-boot/qemu-x86_64/u-boot.rom", "TallymanX64.efi",
                ["JotterX64", "GazetteerX64"]),
    "ia32": Arch("Ia32", "qemu-system-i386", "qemu-system-x86",
                 "/usr/lib/u-boot/qemu-x86/u-boot.rom", "Tallyman.efi", ["GazetteerIa32"]),
    "aa64": Arch("Aa64", "qemu-system-aarch64", "qemu-system-arm",
                 "/usr/lib/u-boot/qemu_arm64/u-boot.bin", "TallymanAa64.efi",
                 ["JotterAa64", "GazetteerAa64"], ARM_VIRT + ["-cpu", "cortex-a57"],
                 ram_base=0x40000000, efihost=False, secure_boot=True),
    "arm": Arch("Arm", "qemu-system-arm", "qemu-system-arm",
                "/usr/lib/u-boot/qemu_arm/u-boot.bin", "TallymanArm.efi",
                ["JotterArm", "GazetteerArm"], ARM_VIRT + ["-cpu", "cortex-a15"],
                ram_base=0x40000000, efihost=False),
}

# Guest memory, from the start of RAM: the blob directory and its blobs from
# 64 MiB (the address is also compiled into the test platform driver), the
# images that bootefi starts from 80 MiB. The database's VPD region lies at
# its own absolute address, 0x04F00000: in RAM on the x86 machines, in the
# second flash bank (0x04000000-0x07FFFFFF) on the Arm virt machine, which the
# loader device fills before the firmware starts and whose contents plain
# stores do not change (flash takes them as commands), as a board keeps VPD.
BLOB_DIRECTORY_OFFSET = 0x04000000
BLOB_AREA_OFFSET = 0x04010000
IMAGE_AREA_OFFSET = 0x05000000
BLOB_SIGNATURE = b"FWTBLOBS"

PROMPT = "=> "
DONE = re.compile(r"FIRMWARE-CHECK DONE: (\d+) passed, (\d+) failed")
CHECK_LINE = re.compile(r"^(PASS|FAIL) ")
REPORT_LINE = re.compile(r"^(FIRMWARE-CHECK|PASS|FAIL|NOTE) ")
# What U-Boot prints when an image fails or the processor faults.
# The Arm builds name a processor fault "Synchronous Abort" (AArch64) or
# "data abort", "prefetch abort", "undefined instruction" (ARM).
FAULT = re.compile(r"## Application failed|Unhandled exception|Exception|"
                   r"EFI LOAD FAILED|Loading image failed|resetting|### ERROR|"
                   r"Synchronous Abort|data abort|prefetch abort|undefined instruction",
                   re.IGNORECASE)


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def align(value, boundary=0x10000):
    return (value + boundary - 1) & ~(boundary - 1)


def build_database(pcdimage, database, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    result = subprocess.run([pcdimage, "build", database, "-o", out_dir],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"pcdimage build failed: {result.stdout}{result.stderr}")
    with open(database) as description:
        region = json.load(description).get("vpd_region")
    vpd_base = int(str(region["base"]), 0) if region else None
    return out_dir, vpd_base


def blob_directory(blobs):
    """The directory blob: signature, count, then (name, address, size) entries."""
    data = BLOB_SIGNATURE + struct.pack("<II", len(blobs), 0)
    for name, address, size in blobs:
        data += name.encode("ascii").ljust(16, b"\0") + struct.pack("<QQ", address, size)
    return data


class GuestLayout:
    """Where each file goes in guest memory, and the QEMU loader devices that put it there."""

    def __init__(self, arch):
        self.arch = arch
        self.loaders = []
        self.blobs = []
        self.next_blob = arch.ram_base + BLOB_AREA_OFFSET
        self.next_image = arch.ram_base + IMAGE_AREA_OFFSET

    def blob(self, name, path):
        """A blob the test platform finds by name in the directory."""
        size = os.path.getsize(path)
        self.blobs.append((name, self.next_blob, size))
        self.loaders.append((path, self.next_blob))
        self.next_blob = align(self.next_blob + size)

    def place(self, path):
        """A file for the prompt's commands; returns its 'ADDR:SIZE' (hex)."""
        at, size = self.next_image, os.path.getsize(path)
        self.loaders.append((path, at))
        self.next_image = align(at + size)
        return f"{at:x}:{size:x}"

    def fixed(self, path, address):
        self.loaders.append((path, address))

    def qemu_arguments(self, work):
        directory = os.path.join(work, "blob_directory.bin")
        with open(directory, "wb") as out:
            out.write(blob_directory(self.blobs))
        loaders = self.loaders + [(directory, self.arch.ram_base + BLOB_DIRECTORY_OFFSET)]
        arguments = []
        for path, at in loaders:
            arguments += ["-device", f"loader,file={path},addr={at:#x},force-raw=on"]
        return arguments


class Step:
    """One command at the U-Boot prompt; `check` raises Failure on its output."""

    def __init__(self, label, line, check):
        self.label, self.line, self.check = label, line, check


def stage_check(label):
    def check(output):
        fault = FAULT.search(output)
        # The checker's own failure status is told by its closing line.
        checker_status = label.startswith("FirmwareChecker") and fault is not None and \
            fault.group(0) == "## Application failed"
        if fault and not checker_status:
            raise Failure(f"{label}: U-Boot reported '{fault.group(0)}':\n{output}")
    return check


def stage_images(args):
    """(directory, file) of each image the run starts, in start order."""
    arch = ARCHES[args.arch]
    images = [(args.firmware_images, f"TestPlatform{arch.suffix}.efi"),
              (args.images, arch.tallyman)]
    images += [(args.images, f"{name}.efi") for name in arch.drivers]
    images.append((args.firmware_images, f"FirmwareChecker{arch.suffix}.efi"))
    return images


def lay_out_guest(args, work, secure=None):
    """Returns (QEMU loader arguments, the steps at the prompt)."""
    arch = ARCHES[args.arch]
    layout = GuestLayout(arch)
    db_dir, vpd_base = build_database(args.pcdimage, args.database, os.path.join(work, "db"))
    layout.blob("pei.img", os.path.join(db_dir, "pei.img"))
    layout.blob("dxe.img", os.path.join(db_dir, "dxe.img"))
    layout.blob("tallyman.efi", os.path.join(args.images, arch.tallyman))
    if vpd_base is not None:
        # Tallyman reads VPD values at their absolute addresses.
        layout.fixed(os.path.join(db_dir, "vpd.bin"), vpd_base)
    steps = secure.steps(layout) if secure else []
    for directory, name in stage_images(args):
        if name != arch.tallyman:
            steps.append(Step(name, f"bootefi {layout.place(os.path.join(directory, name))}",
                              stage_check(name)))
    return layout.qemu_arguments(work), steps


def report_lines(text):
    lines = []
    for raw in text.replace("\r", "").split("\n"):
        line = raw.strip()
        # Text the firmware drew before a line may carry escape codes.
        for tag in ("FIRMWARE-CHECK ", "PASS ", "FAIL ", "NOTE "):
            start = line.find(tag)
            if start > 0 and not REPORT_LINE.match(line):
                line = line[start:]
        if REPORT_LINE.match(line):
            lines.append(line)
    return lines


def run_uboot(args, work, secure=None):
    import pexpect

    arch = ARCHES[args.arch]
    qemu = shutil.which(arch.qemu)
    if qemu is None:
        raise Skip(f"{arch.qemu} not installed (Debian package {arch.package})")
    if not os.path.exists(arch.rom):
        raise Skip(f"no U-Boot build {arch.rom} (Debian package u-boot-qemu)")
    loaders, steps = lay_out_guest(args, work, secure)
    command = [qemu] + arch.machine + ["-bios", arch.rom, "-nographic", "-nic", "none",
                                       "-m", "256", "-no-reboot", "-monitor", "none",
                                       "-serial", "stdio"] + loaders
    print(" ".join(command), flush=True)
    log = open(os.path.join(work, "console.log"), "w")
    started = time.monotonic()
    child = pexpect.spawn(command[0], command[1:], encoding="utf-8", codec_errors="replace",
                          timeout=args.timeout)
    child.logfile_read = log
    transcript = ""
    try:
        child.expect("Hit any key to stop autoboot")
        child.send(" ")
        child.expect_exact(PROMPT)
        for step in steps:
            child.sendline(step.line)
            child.expect_exact(PROMPT)
            output = child.before
            transcript += output
            step.check(output)
    except pexpect.TIMEOUT:
        transcript += child.before or ""
        raise Failure(f"timed out after {time.monotonic() - started:.0f} s; last output:\n"
                      + (child.before or "")[-2000:])
    except pexpect.EOF:
        transcript += child.before or ""
        raise Failure("QEMU ended early (a triple fault resets the machine, and -no-reboot "
                      "then ends QEMU); last output:\n" + (child.before or "")[-2000:])
    finally:
        child.close(force=True)
        log.close()
        print(f"u-boot {args.arch}: {time.monotonic() - started:.1f} s", flush=True)
    return report_lines(transcript)


def console_lines(report):
    """The text under the efihost report's "console output:" headings."""
    text, inside = [], False
    for line in report.splitlines():
        if line.startswith("   console output:"):
            inside = True
        elif inside and line.startswith("     "):
            text.append(line[5:])
        else:
            inside = False
    return "\n".join(text)


def run_efihost(args, work):
    if not ARCHES[args.arch].efihost:
        raise Failure(f"efihost runs x86 images only, not {args.arch} ones")
    # Tallyman first; the test platform has nothing to do on the model.
    images = [os.path.join(directory, name) for directory, name in stage_images(args)[1:]]
    saved = os.path.join(work, "variables.json")
    command = [args.efihost] + images + ["--smbios", args.smbios, "--save-variables", saved,
                                         "--pcd", args.database]
    print(" ".join(command), flush=True)
    result = subprocess.run(command, capture_output=True, text=True)
    with open(os.path.join(work, "efihost.txt"), "w") as out:
        out.write(result.stdout + result.stderr)
    if result.returncode != 0:
        raise Failure(f"efihost exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    # An entry that failed, or misuse the model saw (TPL errors, bad frees...).
    failed = [line for line in result.stdout.splitlines()
              if ("entry status:" in line and "EFI_SUCCESS" not in line) or
              (line.strip().startswith("misuse seen:") and line.strip() != "misuse seen: none")]
    lines = report_lines(console_lines(result.stdout))
    if lines:
        return lines, failed
    raise Failure("the checker left no report (see efihost.txt):\n" + result.stdout[-3000:])


def compare(lines, expected_paths):
    """The check lines must equal those of the expectation files, in order."""
    checks = [line for line in lines if CHECK_LINE.match(line)]
    expected = []
    for path in expected_paths:
        with open(path) as expected_file:
            expected += [line.rstrip("\n") for line in expected_file if CHECK_LINE.match(line)]
    if checks == expected:
        return True
    print(f"--- the check lines differ from {' + '.join(expected_paths)}:")
    for line in difflib.unified_diff(expected, checks, "expected", "observed", lineterm=""):
        print(line)
    return False


def prepare_signing(args, work):
    """--signed: the stage runs from signed copies of its images, made with a
    fresh key hierarchy. --secure-boot: also enrols that hierarchy and shows
    refusals; returns what adds those steps."""
    if not (args.signed or args.secure_boot):
        return None
    missing = signing.missing_tools()
    if missing:
        raise Skip("not installed: " + ", ".join(f"{tool} (Debian package {package})"
                                                 for tool, package in missing))
    if args.secure_boot:
        if args.platform != "u-boot" or not ARCHES[args.arch].secure_boot:
            raise Failure(f"--secure-boot needs a U-Boot build with UEFI Secure Boot "
                          f"(of these: {', '.join(a for a in ARCHES if ARCHES[a].secure_boot)})")
        return secure_boot.SecureBoot(sys.modules[__name__], args, work)
    secure_boot.sign_stage(sys.modules[__name__], args, work,
                           signing.KeyHierarchy(os.path.join(work, "keys")))
    return None


def run(args):
    if os.path.exists(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    problems = []
    secure = prepare_signing(args, args.work)
    if args.platform == "u-boot":
        lines = run_uboot(args, args.work, secure)
    else:
        lines, failed_entries = run_efihost(args, args.work)
        problems += [f"efihost reported: {line.strip()}" for line in failed_entries]
    for line in lines:
        print(line)
    done = [DONE.search(line) for line in lines if DONE.search(line)]
    if not done:
        problems.append("the checker printed no closing line")
    elif int(done[-1].group(2)) != 0 or int(done[-1].group(1)) == 0:
        problems.append("checks failed")
    if args.expected and not compare(lines, args.expected):
        problems.append("check lines differ from the expectation")
    for problem in problems:
        print(f"{args.platform} {args.arch}: {problem}")
    return 1 if problems else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("platform", choices=["u-boot", "efihost"])
    parser.add_argument("--arch", choices=sorted(ARCHES), required=True)
    parser.add_argument("--images", required=True, help="directory of the driver images")
    parser.add_argument("--firmware-images", required=True,
                        help="directory of the test platform driver and the checker")
    parser.add_argument("--database", required=True, help="the checker's pcdimage description")
    parser.add_argument("--pcdimage", help="the pcdimage tool (u-boot)")
    parser.add_argument("--efihost", help="the efihost tool (efihost)")
    parser.add_argument("--smbios", help="SMBIOS table dump (efihost)")
    parser.add_argument("--expected", action="append", default=[],
                        help="the check lines both platforms must print (repeated: "
                             "the files' lines one after another)")
    parser.add_argument("--signed", action="store_true",
                        help="run signed copies of the images (fresh keys for the run)")
    parser.add_argument("--secure-boot", action="store_true",
                        help="u-boot: also enrol the keys, so that Secure Boot is on, and "
                             "show three images refused")
    parser.add_argument("--work", required=True, help="scratch directory (recreated)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds allowed for each step at the prompt")
    args = parser.parse_args(argv)
    try:
        return run(args)
    except Skip as reason:
        print(f"SKIP: {reason}")
        return SKIP
    except (Failure, signing.SigningError) as problem:
        print(f"{args.platform} {args.arch}: FAILED: {problem}")
        return 1



if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
