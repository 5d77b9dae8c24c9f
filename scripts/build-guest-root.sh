#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds, once, the small Debian 12 root with systemd that the service test boots under QEMU: minbase,
# systemd and udev, what the clock's package depends on, and the guest kernel's parport modules. It
# is kept as one uncompressed cpio archive (the guest unpacks it faster than any compressed one) in
# /var/cache/tessaline/guest-root, beside the guest kernel, and built again only when its recipe or
# that kernel changes. Run as root (scripts/install-dependencies.sh calls it through sudo).
set -euo pipefail

cache=/var/cache/tessaline
kernel=$cache/guest-kernel
target=$cache/guest-root

# systemd as PID 1 and udev, which gives /dev/parport* to group lp; kmod for the modules; bash and
# mawk (both in minbase) run the unit's journal filter; the rest is what the .deb depends on.
packages=systemd-sysv,udev,kmod,libieee1284-3,libstdc++6,libgcc-s1,libftdi1-2
recipe="bookworm minbase $packages $(cat "$kernel/package") 1"

if [ -f "$target/root.cpio" ] && [ "$(cat "$target/recipe" 2>/dev/null)" = "$recipe" ]; then
  exit 0
fi
release=$(sed 's/^linux-image-//' "$kernel/package")
started=$(date +%s)
echo "Building the service test's Debian 12 root in $target (once; a few minutes)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Documentation, manuals and translations are left out: the guest holds the root in memory.
mmdebstrap --quiet --variant=minbase --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
  --customize-hook="mkdir -p \"\$1/lib/modules/$release/kernel/drivers/parport\" \"\$1/lib/modules/$release/kernel/drivers/char\"" \
  --customize-hook="cp $kernel/parport.ko $kernel/parport_pc.ko \"\$1/lib/modules/$release/kernel/drivers/parport/\"" \
  --customize-hook="cp $kernel/ppdev.ko \"\$1/lib/modules/$release/kernel/drivers/char/\"" \
  --customize-hook="chroot \"\$1\" depmod -a $release" \
  --customize-hook='echo tessaline-guest >"$1/etc/hostname"' \
  --customize-hook='rm -rf "$1/var/cache/apt"/*.bin "$1/var/lib/apt/lists"/*' \
  bookworm "$work/root" http://deb.debian.org/debian

(cd "$work/root" && find . -print0 | cpio --null -o -H newc --quiet >"$work/root.cpio")
mkdir -p "$target.new"
mv "$work/root.cpio" "$target.new/root.cpio"
echo "$recipe" >"$target.new/recipe"
echo "$(($(date +%s) - started)) s" >"$target.new/build-time"
chmod -R u=rwX,go=rX "$target.new"
rm -rf "$target"
mv "$target.new" "$target"
echo "Built $target/root.cpio ($(du -m "$target/root.cpio" | cut -f1) MB) in $(cat "$target/build-time")"
