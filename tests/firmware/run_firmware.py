#!/usr/bin/python3
"""Boots the firmware probe and the real driver images under a UEFI firmware in QEMU.

Lays out a FAT directory (EFI/BOOT/BOOTX64.EFI or BOOTIA32.EFI = the probe,
drivers/ = the driver images), boots it with the chosen firmware headless,
reads the serial console and passes when the probe's closing line reports
checks passed and none failed.

Exit status: 0 passed, 1 failed (a failed check, no closing line before the
timeout, QEMU ended early), 77 skipped (QEMU or the firmware is not installed).

Usage: run_firmware.py --firmware ovmf|u-boot --arch x64|ia32 --probe PROBE.efi
                       --images IMAGE_DIR --work WORK_DIR [--timeout SECONDS]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

SKIP = 77

# The drivers each architecture's probe starts.
DRIVERS = {
    "x64": ["JotterX64", "GazetteerX64"],
    "ia32": ["GazetteerIa32", "Tallyman"],
}
REMOVABLE_MEDIA_NAME = {"x64": "BOOTX64.EFI", "ia32": "BOOTIA32.EFI"}
QEMU = {"x64": "qemu-system-x86_64", "ia32": "qemu-system-i386"}

OVMF_DIR = "/usr/share/OVMF"
# (code, variable template) candidates; the first pair present is used.
OVMF_FILES = {
    "x64": [("OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd"), ("OVMF_CODE.fd", "OVMF_VARS.fd")],
    # The IA-32 build is packaged only with SMM-protected variables; its
    # variable template has no keys enrolled, so image checks stay off.
    "ia32": [("OVMF32_CODE_4M.secboot.fd", "OVMF32_VARS_4M.fd")],
}
UBOOT_ROM = {
    "x64": "/usr/lib/u-boot/qemu-x86_64/u-boot.rom",
    "ia32": "/usr/lib/u-boot/qemu-x86/u-boot.rom",
}

DONE = re.compile(r"FIRMWARE-PROBE DONE: (\d+) passed, (\d+) failed")
PROBE_LINE = re.compile(r"^(FIRMWARE-PROBE|PASS|FAIL|NOTE) ")


class Skip(Exception):
    pass


def ovmf_arguments(arch, work):
    for code, variables in OVMF_FILES[arch]:
        code_path = os.path.join(OVMF_DIR, code)
        vars_path = os.path.join(OVMF_DIR, variables)
        if os.path.exists(code_path) and os.path.exists(vars_path):
            break
    else:
        package = "ovmf" if arch == "x64" else "ovmf-ia32"
        raise Skip(f"no OVMF firmware for {arch} in {OVMF_DIR} (Debian package {package})")
    # The firmware writes its variable store, so each run gets a fresh copy.
    own_vars = os.path.join(work, "vars.fd")
    shutil.copyfile(vars_path, own_vars)
    machine = ["-machine", "q35"]
    if "secboot" in code:
        machine = ["-machine", "q35,smm=on",
                   "-global", "driver=cfi.pflash01,property=secure,value=on"]
    return machine + [
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={code_path}",
        "-drive", f"if=pflash,format=raw,unit=1,file={own_vars}",
    ]


def uboot_arguments(arch, _work):
    rom = UBOOT_ROM[arch]
    if not os.path.exists(rom):
        raise Skip(f"no U-Boot ROM {rom} (Debian package u-boot-qemu)")
    # The ROM's own boot command finds the removable-media file on the disk.
    return ["-bios", rom]


FIRMWARE = {"ovmf": ovmf_arguments, "u-boot": uboot_arguments}


def lay_out_disk(arch, probe, image_dir, disk):
    boot = os.path.join(disk, "EFI", "BOOT")
    drivers = os.path.join(disk, "drivers")
    os.makedirs(boot)
    os.makedirs(drivers)
    shutil.copyfile(probe, os.path.join(boot, REMOVABLE_MEDIA_NAME[arch]))
    missing = []
    for name in DRIVERS[arch]:
        source = os.path.join(image_dir, f"{name}.efi")
        if os.path.exists(source):
            shutil.copyfile(source, os.path.join(drivers, f"{name}.efi"))
        else:
            missing.append(source)
    return missing


def watch_serial(process, log_path, timeout):
    """Follows the serial log until the closing line, QEMU's exit or the timeout.

    Returns (closing line match or None, all lines read, reason)."""
    deadline = time.monotonic() + timeout
    seen = 0
    pending = ""
    lines = []
    while True:
        with open(log_path, "rb") as log:
            log.seek(seen)
            chunk = log.read()
        seen += len(chunk)
        pending += chunk.decode("utf-8", "replace")
        *complete, pending = pending.split("\n")
        for raw in complete:
            line = raw.replace("\r", "").strip()
            lines.append(line)
            # Text the firmware drew before the probe may carry escape codes.
            start = line.find("FIRMWARE-PROBE ")
            if start > 0:
                line = line[start:]
            if PROBE_LINE.match(line):
                print(line, flush=True)
            done = DONE.search(line)
            if done:
                return done, lines, "closing line"
        if process.poll() is not None:
            return None, lines, f"QEMU exited with status {process.returncode} first"
        if time.monotonic() > deadline:
            return None, lines, f"no closing line within {timeout} s"
        time.sleep(0.1)


def run(args):
    qemu = shutil.which(QEMU[args.arch])
    if qemu is None:
        raise Skip(f"{QEMU[args.arch]} not installed (Debian package qemu-system-x86)")
    if os.path.exists(args.work):
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    firmware = FIRMWARE[args.firmware](args.arch, args.work)

    disk = os.path.join(args.work, "disk")
    missing = lay_out_disk(args.arch, args.probe, args.images, disk)
    if missing:
        print("missing driver images (build them first): " + ", ".join(missing))
        return 1
    log_path = os.path.join(args.work, "serial.log")
    open(log_path, "wb").close()
    command = [qemu] + firmware + [
        "-m", "256", "-nodefaults", "-display", "none", "-no-reboot",
        "-net", "none", "-monitor", "none",
        "-drive", f"format=raw,file=fat:rw:{disk}",
        "-serial", f"file:{log_path}",
    ]
    print(f"{args.firmware} {args.arch}: {' '.join(command)}", flush=True)
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    try:
        done, lines, reason = watch_serial(process, log_path, args.timeout)
    finally:
        # Some firmware hangs in its shutdown path, so QEMU is always ended here.
        if process.poll() is None:
            process.kill()
        qemu_output = process.communicate()[0].decode("utf-8", "replace").strip()
    elapsed = time.monotonic() - started
    print(f"{args.firmware} {args.arch}: {reason} after {elapsed:.1f} s", flush=True)

    if done is None:
        print("--- last serial lines ---")
        for line in lines[-40:]:
            print(line)
        if qemu_output:
            print("--- QEMU ---")
            print(qemu_output)
        return 1
    passed, failed = int(done.group(1)), int(done.group(2))
    if failed != 0 or passed == 0:
        return 1
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--firmware", choices=sorted(FIRMWARE), required=True)
    parser.add_argument("--arch", choices=sorted(DRIVERS), required=True)
    parser.add_argument("--probe", required=True, help="the probe .efi for this architecture")
    parser.add_argument("--images", required=True, help="directory of the driver images")
    parser.add_argument("--work", required=True, help="scratch directory (recreated)")
    parser.add_argument("--timeout", type=float, default=50.0)
    args = parser.parse_args(argv)
    try:
        return run(args)
    except Skip as reason:
        print(f"SKIP: {reason}")
        return SKIP


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
