#!/usr/bin/env bash
# Installs (as root) or names (otherwise) the Debian packages the project needs.
set -euo pipefail

PACKAGES=(clang libclang-rt-14-dev lld llvm cmake ninja-build g++-multilib googletest
          nlohmann-json3-dev libcli11-dev python3 python3-pefile dmidecode
          qemu-system-x86 u-boot-qemu python3-pexpect python3-jsonschema help2man
          clang-format clang-tidy qemu-system-arm sbsigntool efitools openssl)
# Always without recommended packages: QEMU's packages recommend prebuilt UEFI
# firmware, and U-Boot (u-boot-qemu) is the one firmware the runs use.

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
