"""Image signing for the firmware runs: a fresh UEFI Secure Boot key
hierarchy for each run, signed copies of images, and the images a firmware
enforcing Secure Boot must refuse.

The keys live in the run's scratch directory only: nothing is kept, committed
or built in. openssl makes the three self-signed certificates (PK, KEK, db)
and one more that is enrolled nowhere; efitools' cert-to-efi-sig-list and
sign-efi-sig-list turn them into the time-based authenticated variable
updates (.auth) that enrol them (db signed by KEK, KEK by PK, PK by itself);
sbsign signs images with the db key and sbverify checks each against the db
certificate.
"""

import os
import shutil
import subprocess
import uuid

TOOLS = {
    "openssl": "openssl",
    "sbsign": "sbsigntool",
    "sbverify": "sbsigntool",
    "cert-to-efi-sig-list": "efitools",
    "sign-efi-sig-list": "efitools",
}


class SigningError(Exception):
    pass


def missing_tools():
    """The (tool, Debian package) pairs not installed."""
    return [(tool, package) for tool, package in TOOLS.items() if shutil.which(tool) is None]


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SigningError(f"{' '.join(command)} exited with {result.returncode}:\n"
                           f"{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


class KeyHierarchy:
    """PK, KEK and db (and a key of no one's) made in directory `where`."""

    NAMES = ("PK", "KEK", "db", "foreign")

    def __init__(self, where):
        self.where = where
        os.makedirs(where, exist_ok=True)
        owner = str(uuid.uuid4())
        for name in self.NAMES:
            run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                 "-days", "2", "-subj", f"/CN=firmware run {name}/",
                 "-keyout", self.key(name), "-out", self.certificate(name)])
            run(["cert-to-efi-sig-list", "-g", owner, self.certificate(name),
                 self.path(name, "esl")])
        # Each variable is signed by the key above it; PK signs itself.
        for variable, signer in (("PK", "PK"), ("KEK", "PK"), ("db", "KEK")):
            run(["sign-efi-sig-list", "-k", self.key(signer), "-c", self.certificate(signer),
                 variable, self.path(variable, "esl"), self.auth(variable)])

    def path(self, name, extension):
        return os.path.join(self.where, f"{name}.{extension}")

    def key(self, name):
        return self.path(name, "key")

    def certificate(self, name):
        return self.path(name, "crt")

    def auth(self, variable):
        return self.path(variable, "auth")

    def signature_list_size(self, variable):
        return os.path.getsize(self.path(variable, "esl"))

    def verifies(self, image):
        """Whether sbverify accepts `image` as signed by the db key."""
        return subprocess.run(["sbverify", "--cert", self.certificate("db"), image],
                              capture_output=True, text=True).returncode == 0

    def sign(self, source, target, signer="db"):
        """Signs `source` into `target`; a db signature must then verify."""
        run(["sbsign", "--key", self.key(signer), "--cert", self.certificate(signer),
             "--output", target, source])
        if self.verifies(target) != (signer == "db"):
            raise SigningError(f"sbverify --cert db.crt {target} "
                               f"{'refused' if signer == 'db' else 'accepted'} "
                               f"an image signed by {signer}")


def tamper_text(source, target):
    """Copies a signed image with one byte in the middle of .text changed."""
    import pefile

    data = bytearray(open(source, "rb").read())
    image = pefile.PE(data=bytes(data), fast_load=True)
    text = [section for section in image.sections if section.Name.rstrip(b"\0") == b".text"]
    if not text:
        raise SigningError(f"{source} has no .text section")
    used = min(text[0].Misc_VirtualSize or text[0].SizeOfRawData, text[0].SizeOfRawData)
    at = text[0].PointerToRawData + used // 2
    data[at] ^= 0x01
    with open(target, "wb") as out:
        out.write(data)
    return at
