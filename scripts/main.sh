#!/usr/bin/env bash
# The main job: builds everything, then runs the drivers on the sample
# platform in samples/ and shows what each one did.
# Usage: scripts/main.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
cd "$root"
samples=samples

# Set-up speaks for itself (it prints the apt-get line when packages are missing).
"$root/scripts/setup.sh"
mkdir -p "$build"
log=$build/main-build.log

echo "Building everything into $build (log: $log) ..."
if ! "$root/scripts/logged_build.sh" "$build" "$log"; then
  echo "main.sh: the build failed" >&2
  exit 1
fi

efihost=$build/bin/efihost
pcdimage=$build/bin/pcdimage
images=$build/images
deliverables=(Tallyman.efi TallymanX64.efi TallymanAa64.efi TallymanArm.efi
              GazetteerX64.efi GazetteerIa32.efi GazetteerAa64.efi GazetteerArm.efi
              JotterX64.efi JotterAa64.efi JotterArm.efi)
for needed in "$efihost" "$pcdimage" "${deliverables[@]/#/$images/}"; do
  if [ ! -f "$needed" ]; then
    echo "main.sh: $needed was not built" >&2
    exit 1
  fi
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

banner() {
  echo
  echo "################################################################################"
  echo "# $1"
  echo "#   $2"
  echo "################################################################################"
}

banner "Tallyman (IA-32): the platform configuration database" \
       "database from samples/platform.json, variables from samples/variables.json"
"$efihost" "$images/Tallyman.efi" \
  --pcd "$samples/platform.json" --variables "$samples/variables.json" \
  --script "$samples/session.script" --list --save-variables "$out/variables.json"
echo
echo "== variable store after the session (--save-variables)"
cat "$out/variables.json"

banner "Tallyman (x86-64): the same sources, the same session" \
       "only the title line and the sizes of its pool blocks differ"
"$efihost" "$images/TallymanX64.efi" \
  --pcd "$samples/platform.json" --variables "$samples/variables.json" \
  --script "$samples/session.script"

banner "Tallyman from its firmware file, as a firmware volume holds it" \
       "pcdimage build + pcdimage ffs, then efihost on the file with the PEI image and VPD region"
"$pcdimage" build "$samples/platform.json" --out-dir "$out/db" >/dev/null
"$pcdimage" ffs --efi "$images/Tallyman.efi" --dxe-image "$out/db/dxe.img" \
  --pei-image "$out/db/pei.img" --out "$out/Tallyman.ffs" >/dev/null
echo "built $(ls "$out/db" | tr '\n' ' ')and Tallyman.ffs ($(stat -c %s "$out/Tallyman.ffs") bytes)"
"$efihost" "$out/Tallyman.ffs" --pei-image "$out/db/pei.img" \
  --vpd "$out/db/vpd.bin" --vpd-address 0x70000000 --list

banner "Gazetteer (x86-64): republishes SMBIOS records and records HII strings" \
       "SMBIOS table from samples/smbios.bin (a dmidecode --dump-bin file)"
"$efihost" "$images/GazetteerX64.efi" --smbios "$samples/smbios.bin"

banner "Gazetteer (IA-32): the same flow, with the IA-32 BIOS version prefix" \
       "same SMBIOS table"
"$efihost" "$images/GazetteerIa32.efi" --smbios "$samples/smbios.bin"

banner "Jotter (x86-64): publishes a zero-filled 4096-byte log buffer" \
       "no inputs needed"
"$efihost" "$images/JotterX64.efi"

banner "Jotter when its allocation fails" \
       "--fail-call AllocatePool:1 (efihost --fail-call help lists the services)"
"$efihost" "$images/JotterX64.efi" --fail-call AllocatePool:1

banner "The driver images of every architecture" \
       "SHA-256 of each: two builds of one commit give the same bytes"
(cd "$images" && sha256sum "${deliverables[@]}")
