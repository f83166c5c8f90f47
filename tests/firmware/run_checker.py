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
from the expectation), 77 skipped (QEMU or the ROM is not installed).

Usage:
  run_checker.py u-boot --arch x64|ia32 --images DIR --firmware-images DIR
                 --pcdimage BIN --database JSON --expected FILE --work DIR
  run_checker.py efihost --arch x64|ia32 --images DIR --firmware-images DIR
                 --efihost BIN --database JSON --smbios DUMP --expected FILE --work DIR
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

SKIP = 77

QEMU = {"x64": "qemu-system-x86_64", "ia32": "qemu-system-i386"}
UBOOT_ROM = {
    "x64": "/usr/lib/u-boot/qemu-x86_64/u-boot.rom",
    "ia32": "/usr/lib/u-boot/qemu-x86/u-boot.rom",
}
# Drivers in start order; under U-Boot the test platform starts Tallyman.
DRIVERS = {"x64": ["JotterX64", "GazetteerX64"], "ia32": ["GazetteerIa32"]}
TALLYMAN = {"x64": "TallymanX64.efi", "ia32": "Tallyman.efi"}
SUFFIX = {"x64": "X64", "ia32": "Ia32"}

# Guest memory: the blob directory and its blobs from 0x04000000 (the
# address is also compiled into the test platform driver), the images that
# bootefi starts from 0x05000000; the database's VPD region lies between.
BLOB_DIRECTORY_ADDRESS = 0x04000000
BLOB_AREA = 0x04010000
IMAGE_AREA = 0x05000000
BLOB_SIGNATURE = b"FWTBLOBS"

PROMPT = "=> "
DONE = re.compile(r"FIRMWARE-CHECK DONE: (\d+) passed, (\d+) failed")
CHECK_LINE = re.compile(r"^(PASS|FAIL) ")
REPORT_LINE = re.compile(r"^(FIRMWARE-CHECK|PASS|FAIL|NOTE) ")
# What U-Boot prints when an image fails or the processor faults.
FAULT = re.compile(r"## Application failed|Unhandled exception|Exception|"
                   r"EFI LOAD FAILED|Loading image failed|resetting|### ERROR")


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


def lay_out_guest(args, work):
    """Returns (QEMU loader arguments, bootefi commands with their labels)."""
    loaders = []
    blobs = []
    address = BLOB_AREA
    db_dir, vpd_base = build_database(args.pcdimage, args.database, os.path.join(work, "db"))
    for name, path in [("pei.img", os.path.join(db_dir, "pei.img")),
                       ("dxe.img", os.path.join(db_dir, "dxe.img")),
                       ("tallyman.efi", os.path.join(args.images, TALLYMAN[args.arch]))]:
        size = os.path.getsize(path)
        blobs.append((name, address, size))
        loaders.append((path, address))
        address = align(address + size)
    if vpd_base is not None:
        # Tallyman reads VPD values at their absolute addresses.
        loaders.append((os.path.join(db_dir, "vpd.bin"), vpd_base))
    directory = os.path.join(work, "blob_directory.bin")
    with open(directory, "wb") as out:
        out.write(blob_directory(blobs))
    loaders.append((directory, BLOB_DIRECTORY_ADDRESS))

    images = [os.path.join(args.firmware_images, f"TestPlatform{SUFFIX[args.arch]}.efi")]
    images += [os.path.join(args.images, f"{name}.efi") for name in DRIVERS[args.arch]]
    images.append(os.path.join(args.firmware_images, f"FirmwareChecker{SUFFIX[args.arch]}.efi"))
    commands = []
    address = IMAGE_AREA
    for path in images:
        size = os.path.getsize(path)
        loaders.append((path, address))
        commands.append((os.path.basename(path), f"bootefi {address:x}:{size:x}"))
        address = align(address + size)
    qemu_arguments = []
    for path, at in loaders:
        qemu_arguments += ["-device", f"loader,file={path},addr={at:#x},force-raw=on"]
    return qemu_arguments, commands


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


def run_uboot(args, work):
    import pexpect

    qemu = shutil.which(QEMU[args.arch])
    if qemu is None:
        raise Skip(f"{QEMU[args.arch]} not installed (Debian package qemu-system-x86)")
    rom = UBOOT_ROM[args.arch]
    if not os.path.exists(rom):
        raise Skip(f"no U-Boot ROM {rom} (Debian package u-boot-qemu)")
    loaders, commands = lay_out_guest(args, work)
    command = [qemu, "-bios", rom, "-nographic", "-nic", "none", "-m", "256", "-no-reboot",
               "-monitor", "none", "-serial", "stdio"] + loaders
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
        for label, line in commands:
            child.sendline(line)
            child.expect_exact(PROMPT)
            output = child.before
            transcript += output
            fault = FAULT.search(output)
            # The checker's own failure status is told by its closing line.
            checker_status = label.startswith("FirmwareChecker") and fault is not None and \
                fault.group(0) == "## Application failed"
            if fault and not checker_status:
                raise Failure(f"{label}: U-Boot reported '{fault.group(0)}':\n{output}")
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
    images = [os.path.join(args.images, TALLYMAN[args.arch])]
    images += [os.path.join(args.images, f"{name}.efi") for name in DRIVERS[args.arch]]
    images.append(os.path.join(args.firmware_images, f"FirmwareChecker{SUFFIX[args.arch]}.efi"))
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


def compare(lines, expected_path):
    checks = [line for line in lines if CHECK_LINE.match(line)]
    with open(expected_path) as expected_file:
        expected = [line.rstrip("\n") for line in expected_file
                    if CHECK_LINE.match(line)]
    if checks == expected:
        return True
    print(f"--- the check lines differ from {expected_path}:")
    for line in difflib.unified_diff(expected, checks, "expected", "observed", lineterm=""):
        print(line)
    return False


def run(args):
    if os.path.exists(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    problems = []
    if args.platform == "u-boot":
        lines = run_uboot(args, args.work)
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
    parser.add_argument("--arch", choices=sorted(QEMU), required=True)
    parser.add_argument("--images", required=True, help="directory of the driver images")
    parser.add_argument("--firmware-images", required=True,
                        help="directory of the test platform driver and the checker")
    parser.add_argument("--database", required=True, help="the checker's pcdimage description")
    parser.add_argument("--pcdimage", help="the pcdimage tool (u-boot)")
    parser.add_argument("--efihost", help="the efihost tool (efihost)")
    parser.add_argument("--smbios", help="SMBIOS table dump (efihost)")
    parser.add_argument("--expected", help="the check lines both platforms must print")
    parser.add_argument("--work", required=True, help="scratch directory (recreated)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds allowed for each step at the prompt")
    args = parser.parse_args(argv)
    try:
        return run(args)
    except Skip as reason:
        print(f"SKIP: {reason}")
        return SKIP
    except Failure as problem:
        print(f"{args.platform} {args.arch}: FAILED: {problem}")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
