#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds, once, the small Debian 13 (trixie) arm64 root with systemd that the emulated Raspberry Pi
# boots in the GPIO service test: minbase, systemd and udev, what the trixie package depends on
# (libgpiod3 among them), and the group gpio with the udev rule that gives it the GPIO chips, as
# Raspberry Pi OS has them. It is kept as one uncompressed cpio archive in
# /var/cache/tessaline/pi-root, beside the emulated Pi's kernel, and built again only when its recipe
# changes. The arm64 maintainer scripts run chrooted in qemu-aarch64 (unpacked into
# /opt/tessaline-qemu by scripts/install-dependencies.sh), through a binfmt_misc entry held for the
# build's while only. Run as root (scripts/install-dependencies.sh calls it through sudo).
set -euo pipefail

cache=/var/cache/tessaline
target=$cache/pi-root
qemu=/opt/tessaline-qemu/qemu-aarch64
binfmt=/proc/sys/fs/binfmt_misc
entry=tessaline-aarch64

# systemd as PID 1 and udev; kmod for the watchdog's module; bash and mawk (both in minbase) run the
# unit's journal filter; the rest is what the trixie .deb depends on.
packages=systemd-sysv,udev,kmod,libgpiod3,libstdc++6,libgcc-s1
recipe="trixie arm64 minbase $packages gpio 1"

if [ -f "$target/root.cpio" ] && [ "$(cat "$target/recipe" 2>/dev/null)" = "$recipe" ]; then
  exit 0
fi
started=$(date +%s)
echo "Building the emulated Pi's Debian 13 root in $target (once; a few minutes)"

work=$(mktemp -d)
cleanup() {
  [ ! -e "$binfmt/$entry" ] || echo -1 >"$binfmt/$entry"
  rm -rf "$work"
}
trap cleanup EXIT
[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -e "$binfmt/$entry" ]; then
  # An arm64 ELF executable or shared object (e_ident for 64 bits, little endian; e_machine 183). The
  # flag F: the kernel opens QEMU once, here, so that it runs inside the chroot too.
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf ':%s:M::%s:%s:%s:F' "$entry" "$magic" "$mask" "$qemu" >"$binfmt/register"
fi

# Documentation, manuals and translations are left out: the guest holds the root in memory. The
# arch-test package, which would check the emulator, is not needed: the entry above is.
mmdebstrap --quiet --arch=arm64 --variant=minbase --include="$packages" --skip=check/qemu \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
  --customize-hook='chroot "$1" groupadd --system gpio' \
  --customize-hook='echo '"'"'SUBSYSTEM=="gpio", KERNEL=="gpiochip*", GROUP="gpio", MODE="0660"'"'"' >"$1/etc/udev/rules.d/60-gpio.rules"' \
  --customize-hook='echo tessaline-pi >"$1/etc/hostname"' \
  --customize-hook='rm -rf "$1/var/cache/apt"/*.bin "$1/var/lib/apt/lists"/*' \
  trixie "$work/root" http://deb.debian.org/debian

(cd "$work/root" && find . -print0 | cpio --null -o -H newc --quiet >"$work/root.cpio")
mkdir -p "$target.new"
mv "$work/root.cpio" "$target.new/root.cpio"
echo "$recipe" >"$target.new/recipe"
echo "$(($(date +%s) - started)) s" >"$target.new/build-time"
chmod -R u=rwX,go=rX "$target.new"
rm -rf "$target"
mv "$target.new" "$target"
echo "Built $target/root.cpio ($(du -m "$target/root.cpio" | cut -f1) MB) in $(cat "$target/build-time")"
