#!/usr/bin/env bash
# `cmake --install` into a scratch prefix, then the installed tools as a user
# runs them: efihost finds its workers under libexec (both widths), pcdimage's
# --help names the installed description format, and the man pages, docs and
# samples are where the man pages say.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
fail() { echo "FAILED: $*"; failed=1; }
doc=$prefix/share/doc/firmware-drivers
images=$prefix/share/firmware-drivers/images

for file in bin/efihost bin/pcdimage libexec/firmware-drivers/efihost-worker-32 \
            libexec/firmware-drivers/efihost-worker-64 share/man/man1/efihost.1 \
            share/man/man1/pcdimage.1 share/doc/firmware-drivers/README.md \
            share/doc/firmware-drivers/docs/pcdimage-description.md \
            share/doc/firmware-drivers/samples/platform.json \
            share/firmware-drivers/images/Tallyman.efi share/firmware-drivers/images/JotterX64.efi; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for worker in efihost-worker-32 efihost-worker-64; do
  [ ! -e "$prefix/bin/$worker" ] || fail "$worker is installed in bin/"
done

# One image of each width, from a directory that is neither tree.
cd "$prefix"
if ! out=$(bin/efihost "$images/JotterX64.efi" 2>&1) || ! grep -q 'entry status: EFI_SUCCESS' <<<"$out"; then
  fail "the installed efihost does not run JotterX64.efi:"; echo "$out" | head -5
fi
if ! out=$(bin/efihost "$images/Tallyman.efi" --pcd "$doc/samples/platform.json" --list 2>&1) ||
   ! grep -q 'entry status: EFI_SUCCESS' <<<"$out"; then
  fail "the installed efihost does not run Tallyman.efi:"; echo "$out" | head -5
fi
format=$(bin/pcdimage --help | sed -n 's/^The description format: \([^;]*\).*/\1/p')
[ "$format" = "$(realpath "$doc/docs/pcdimage-description.md")" ] ||
  fail "pcdimage --help names '$format' as the description format, not the installed copy"
if command -v man >/dev/null; then
  for page in efihost pcdimage; do
    MANWIDTH=80 man -l "share/man/man1/$page.1" 2>/dev/null | grep -q "^NAME" ||
      fail "man -l share/man/man1/$page.1 shows no NAME section"
  done
fi
[ "$failed" -eq 0 ] && echo "installed and run from $prefix"
exit "$failed"
