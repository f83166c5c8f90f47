"""The Secure Boot run under U-Boot: enrolment at the prompt, the stage from
signed images, and three images the firmware must refuse.

U-Boot keeps no UEFI variables across a reboot here (it has no EFI system
partition to store them on), so every boot starts in setup mode and enrols
db, KEK and PK again; writing PK ends setup mode and SecureBoot reads 1. The
`-i ADDR:SIZE` form is the one `setenv -e` takes (its help shows
`addr,size`, which it refuses).

The refused images are an unsigned Jotter, a signed Gazetteer with one byte
of .text changed, and a Jotter signed by a key not in db. Each is started
with bootefi at the prompt (U-Boot must print "Image not authenticated") and
given to the test platform driver as a refused- blob, which loads each with
LoadImage and records the answer (EFI_SECURITY_VIOLATION is the one
expected); the checker then finds each protocol and package list of the
drivers exactly once, the signed drivers' own.
"""

import os

import signing

# What U-Boot prints for an image whose signature does not verify against db.
NOT_AUTHENTICATED = "Image not authenticated"


class SecureBoot:
    def __init__(self, run_checker, args, work):
        self.rc = run_checker
        self.arch = run_checker.ARCHES[args.arch]
        self.keys = signing.KeyHierarchy(os.path.join(work, "keys"))
        unsigned_images = args.images
        sign_stage(run_checker, args, work, self.keys)
        self.refused = self.make_refused(unsigned_images, os.path.join(work, "refused"))

    def make_refused(self, images, where):
        os.makedirs(where, exist_ok=True)
        jotter = os.path.join(images, f"Jotter{self.arch.suffix}.efi")
        gazetteer = os.path.join(images, f"Gazetteer{self.arch.suffix}.efi")
        unsigned = os.path.join(where, "unsigned.efi")
        with open(jotter, "rb") as source, open(unsigned, "wb") as out:
            out.write(source.read())
        signed = os.path.join(where, "gazetteer-signed.efi")
        self.keys.sign(gazetteer, signed)
        tampered = os.path.join(where, "tampered.efi")
        signing.tamper_text(signed, tampered)
        foreign = os.path.join(where, "otherkey.efi")
        self.keys.sign(jotter, foreign, signer="foreign")
        refused = [("refused-unsigned", unsigned), ("refused-tampered", tampered),
                   ("refused-otherkey", foreign)]  # blob names of at most 16 characters
        # Each must be refused for its signature alone, which sbverify confirms.
        for name, path in refused:
            if self.keys.verifies(path):
                raise signing.SigningError(f"sbverify --cert db.crt accepted {name} ({path})")
        return refused

    def steps(self, layout):
        """The prompt's steps before the stage; places what they need."""
        Step = self.rc.Step
        steps = []
        for variable in ("db", "KEK", "PK"):
            where = layout.place(self.keys.auth(variable))
            steps.append(Step(f"enrol {variable}",
                              f"setenv -e -nv -bs -rt -at -i {where} {variable}",
                              accepted(f"enrol {variable}")))
        for variable in ("db", "KEK", "PK"):
            size = self.keys.signature_list_size(variable)
            steps.append(Step(f"{variable} enrolled", f"printenv -e {variable}",
                              output_holds(f"{variable} enrolled", f"DataSize = {size:#x}")))
        steps.append(Step("SecureBoot", "printenv -e SecureBoot",
                          output_holds("SecureBoot = 1", "00000000: 01 ")))
        for name, path in self.refused:
            layout.blob(name, path)
            steps.append(Step(f"bootefi {name}", f"bootefi {layout.place(path)}",
                              output_holds(f"{name} refused", NOT_AUTHENTICATED)))
        return steps


def sign_stage(run_checker, args, work, keys):
    """Signs every image of the stage into work/signed and runs from there."""
    signed = {}
    for directory, name in run_checker.stage_images(args):
        kind = "firmware" if directory == args.firmware_images else "images"
        target_dir = os.path.join(work, "signed", kind)
        os.makedirs(target_dir, exist_ok=True)
        keys.sign(os.path.join(directory, name), os.path.join(target_dir, name))
        signed[kind] = target_dir
    args.images, args.firmware_images = signed["images"], signed["firmware"]


def accepted(label):
    def check(output):
        for complaint in ("Usage:", "Failed to set", "Unknown command"):
            if complaint in output:
                raise signing.SigningError(f"{label}: U-Boot answered '{complaint}':\n{output}")
    return check


def output_holds(label, text):
    def check(output):
        if text not in output:
            raise signing.SigningError(f"{label}: no '{text}' in U-Boot's answer:\n{output}")
    return check
