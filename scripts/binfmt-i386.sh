#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Lets the kernel hand 32-bit x86 programs to qemu-i386, for as long as a Wine prefix is being made.
#   binfmt-i386.sh register QEMU   registers the entry (mounting binfmt_misc where needed)
#   binfmt-i386.sh remove          removes it again
# The entry carries the flag F: the kernel opens QEMU once, at registration. Needs root (or sudo).
set -euo pipefail

name=tessaline-i386
dir=/proc/sys/fs/binfmt_misc
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -n "$0" "$@"
fi

case "${1:-}" in
  register)
    qemu=$(realpath "${2:?the qemu-i386 to register}")
    [ -e "$dir/register" ] || mount -t binfmt_misc binfmt_misc "$dir"
    [ -e "$dir/$name" ] && exit 0
    # An i386 ELF executable or shared object (e_ident for 32 bits, little endian; e_machine 3).
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf ':%s:M::%s:%s:%s:F' "$name" "$magic" "$mask" "$qemu" >"$dir/register"
    ;;
  remove)
    [ ! -e "$dir/$name" ] || echo -1 >"$dir/$name"
    ;;
  *)
    echo "usage: $0 register QEMU | remove" >&2
    exit 2
    ;;
esac
