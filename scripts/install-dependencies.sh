#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that Tessaline needs, where they are missing:
#   scripts/install-dependencies.sh run    what building and running the clock needs
#   scripts/install-dependencies.sh        everything: building and testing, the Windows builds too
set -euo pipefail
cd "$(dirname "$0")/.."

set_of_packages=${1:-test}

# Building the program and its port library, and running them. On an ARM board such as the
# Raspberry Pi the port library drives GPIO lines through libgpiod instead of a parallel port.
run_packages=(
  cmake ninja-build g++                       # the Linux build
)
case "$(dpkg --print-architecture)" in
  arm64 | armhf | armel) run_packages+=(libgpiod-dev) ;;  # the GPIO port library
  *) run_packages+=(libieee1284-3-dev libftdi1-dev) ;;  # the parallel port's and the FTDI chip's libraries
esac

# Everything the tests need besides.
test_packages=(
  pkg-config
  libgtest-dev libgmock-dev                   # unit tests
  python3 python3-pytest faketime tmux        # black-box tests
  systemd                                     # systemd-tmpfiles, the cleaner that the marker test runs
  stress-ng                                   # the tests run on a busy machine (the developer's guide)
  dpkg-dev file man-db                        # the Debian package and its check
  lintian                                     # the Debian package's own checker
  g++-mingw-w64-i686 g++-mingw-w64-x86-64     # the Windows builds
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64                                      # running the 64-bit Windows build
  nsis                                        # the Windows installers (cpack -G NSIS)
  # Windows under Wine, the display simulator's among them: a virtual X server, its screenshots
  # (xwd) read as pictures, and its events (xev); the download's diagrams drawn from their SVG sources
  xvfb x11-apps x11-utils imagemagick python3-pil librsvg2-bin fonts-dejavu-core
  # Typing into and clicking on those windows as a person would
  xdotool
  # The viewer's images: kitty graphics decoded with zlib in the unit tests, xterm drawing sixel
  # in the screenshot test (with its 9 x 18 font)
  zlib1g-dev xterm xfonts-base
  # The viewer in the terminals that users meet: mlterm's maximized window, kitty's error log, and
  # the Linux console's screen played back by a terminal emulator without an alternate screen
  mlterm kitty python3-pyte
  clang libclang-rt-14-dev                    # the fuzz preset: libFuzzer targets (run by hand)
)
# The real port library on an emulated PC's parallel port (tests/hardware): QEMU without what it
# recommends (a GUI and storage back ends, none of which a serial console needs), and what builds
# the guest's initramfs.
test_packages_without_recommends=(
  qemu-system-x86 busybox-static cpio
  mmdebstrap                                  # the Debian root with systemd of the service test
  # The arm64 build: its black-box suite in qemu-user, the GPIO port library on an emulated
  # Raspberry Pi 3
  qemu-user qemu-system-arm
)

case "$set_of_packages" in
  run | test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
updated=false

missing_of() {  # packages; prints those not installed
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
  done
}

install_missing() {  # apt-get install options, then packages
  local options=() missing=()
  while [ $# -gt 0 ] && [ "${1:0:1}" = - ]; do options+=("$1"); shift; done
  mapfile -t missing < <(missing_of "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing these Debian packages and what they need: ${missing[*]}"
  # sudo starts from a clean environment: the setting goes to apt-get through env, after sudo.
  if [ "$updated" = false ]; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    updated=true
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq -o DPkg::Lock::Timeout=900 "${options[@]}" "${missing[@]}"
}

# The lean set leaves out what the packages merely recommend: a compiler's recommends alone pull in
# hundreds of megabytes that building Tessaline never uses. The test machines take the recommends,
# as they were checked with them.
if [ "$set_of_packages" = run ]; then
  install_missing --no-install-recommends "${run_packages[@]}"
  exit 0
fi
install_missing "${run_packages[@]}" "${test_packages[@]}"
install_missing --no-install-recommends "${test_packages_without_recommends[@]}"

# Running the 32-bit Windows build: the 32-bit Wine loader under qemu-user. This kernel runs no
# 32-bit x86 code, so the 32-bit Wine runs in qemu-i386. Debian 12's own qemu-user (7.2) cannot host
# Wine (it ignores Wine's fixed-address reservations); the pinned one from bookworm-backports can.
# It is fetched with `apt-get download` and unpacked into a directory of its own, never installed
# over the system's. scripts/binfmt-i386.sh lets the kernel hand it 32-bit programs while wine32
# installs and while the tests make their Wine prefix.
qemu_version='1:10.0.2+ds-2+deb13u1~bpo12+1'
qemu_dir=/opt/tessaline-qemu
i386_packages=(
  wine32:i386                                 # the 32-bit Wine loader, beside wine64
  libfaketime:i386                            # fixed times of day inside the 32-bit Wine
)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
  updated=false
fi
if ! grep -qs '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
     /etc/apt/sources.list.d/*.sources; then
  # Backports are never taken unless asked for by name or version, so nothing else changes.
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${as_root[@]}" tee /etc/apt/sources.list.d/tessaline-backports.sources >/dev/null
  updated=false
fi
qemu_wanted() {
  [ "$(head -n 1 "$qemu_dir/version" 2>/dev/null)" != "$qemu_version" ] || [ ! -x "$qemu_dir/qemu-i386" ] ||
    [ ! -x "$qemu_dir/qemu-aarch64" ]
}
unpack_qemu() {
  local work download=("${as_root[@]}" apt-get -o APT::Sandbox::User=root download -qq)
  work=$(mktemp -d)
  if ! (cd "$work" && "${download[@]}" "qemu-user=$qemu_version"); then
    echo "qemu-user $qemu_version is no longer in the archive; taking bookworm-backports' current one" >&2
    (cd "$work" && "${download[@]}" qemu-user/bookworm-backports)
  fi
  dpkg-deb -x "$work"/qemu-user_*.deb "$work/tree"
  "${as_root[@]}" install -D -m 755 "$work/tree/usr/bin/qemu-i386" "$qemu_dir/qemu-i386"
  # Its arm64 emulator too, linked statically as the other: scripts/build-pi-root.sh runs the arm64
  # maintainer scripts of the emulated Pi's root in it, chrooted.
  "${as_root[@]}" install -D -m 755 "$work/tree/usr/bin/qemu-aarch64" "$qemu_dir/qemu-aarch64"
  printf '%s\n%s\n' "$qemu_version" "$(dpkg-deb -f "$work"/qemu-user_*.deb Version)" |
    "${as_root[@]}" tee "$qemu_dir/version" >/dev/null
  rm -rf "$work"
}
if qemu_wanted; then
  if [ "$updated" = false ]; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    updated=true
  fi
  unpack_qemu
fi
if [ -n "$(missing_of "${i386_packages[@]}")" ]; then
  # With the entry in place, wine32's helpers that run 32-bit programs while it installs work.
  scripts/binfmt-i386.sh register "$qemu_dir/qemu-i386" || true
  status=0
  install_missing "${i386_packages[@]}" || status=$?
  scripts/binfmt-i386.sh remove || true
  [ $status -eq 0 ] || exit $status
fi

# The arm64 build for the Raspberry Pi, cross-compiled with Debian's own compiler against the arm64
# libraries, which install beside the machine's own: the GPIO port library's libgpiod, and
# libfaketime for the fixed times of day of its black-box suite in qemu-user.
arm64_packages=(
  g++-aarch64-linux-gnu
  libgpiod-dev:arm64
  libfaketime:arm64
)
if [ -n "$(missing_of "${arm64_packages[@]}")" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${as_root[@]}" dpkg --add-architecture arm64
    updated=false
  fi
  install_missing "${arm64_packages[@]}"
fi

# Debian 13 (trixie) for the arm64 build against libgpiod 2 (the arm64-trixie preset, and the unit
# tests of the libgpiod 2 backend, which take its header) and for the emulated Pi's trixie userland:
# libgpiod 2's header and library, and the runtime libraries that trixie's arm64 programs load. Its
# libgpiod-dev cannot install beside Debian 12's libgpiod-dev:arm64, so they are fetched by an apt of
# their own (its own sources, package lists and status, in a directory of its own: this machine's
# apt never hears of trixie, so nothing else is ever taken from it) and unpacked into a directory of
# their own, never installed.
trixie_dir=/opt/tessaline-trixie-arm64
trixie_packages=(libgpiod-dev libgpiod3 libc6 libstdc++6 libgcc-s1)
trixie_recipe="trixie arm64 ${trixie_packages[*]}"
trixie_wanted() {
  [ "$(head -n 1 "$trixie_dir/recipe" 2>/dev/null)" != "$trixie_recipe" ] || [ ! -f "$trixie_dir/usr/include/gpiod.h" ]
}
unpack_trixie_arm64() {
  local work deb apt
  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/debs" "$work/root"
  : >"$work/status"
  echo 'deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main' \
    >"$work/sources.list"
  apt=(apt-get -qq -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
       -o Dir::State::Lists="$work/lists" -o Dir::State::status="$work/status" -o Dir::Cache="$work/cache"
       -o Dir::Cache::Archives="$work/archives" -o APT::Architecture=arm64 -o APT::Architectures::=arm64
       -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  echo "Fetching Debian 13's arm64 ${trixie_packages[*]} into $trixie_dir"
  "${apt[@]}" update
  (cd "$work/debs" && "${apt[@]}" download "${trixie_packages[@]}")
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
  { echo "$trixie_recipe"; for deb in "$work"/debs/*.deb; do dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb"; done; } \
    >"$work/root/recipe"
  "${as_root[@]}" rm -rf "$trixie_dir.new"
  "${as_root[@]}" cp -a "$work/root" "$trixie_dir.new"
  "${as_root[@]}" chmod -R u=rwX,go=rX "$trixie_dir.new"
  "${as_root[@]}" rm -rf "$trixie_dir"
  "${as_root[@]}" mv "$trixie_dir.new" "$trixie_dir"
  rm -rf "$work"
}
if trixie_wanted; then
  unpack_trixie_arm64
fi

# Fills a cache of the emulated machines' guests: `fetch` puts the cache's files into a directory of
# this user's, under the cache's own name, tried again once after refreshing the package lists (they
# may name a kernel that the archive has replaced since). The cache is put in place whole, so that an
# interrupted run leaves no half cache behind.
fill_guest_cache() {  # cache directory, fetch function (into the directory it is given), check function
  local cache=$1 fetch=$2 check=$3
  cache_work=$(mktemp -d)
  trap 'rm -rf "${cache_work:-}"' EXIT
  if ! "$fetch" "$cache_work"; then
    "${as_root[@]}" apt-get update -qq
    rm -rf "${cache_work:?}"/*
    "$fetch" "$cache_work"
  fi
  "${as_root[@]}" mkdir -p "${cache%/*}"
  "${as_root[@]}" rm -rf "$cache.new"
  "${as_root[@]}" cp -r "$cache_work/${cache##*/}" "$cache.new"
  "${as_root[@]}" chmod -R u=rwX,go=rX "$cache.new"
  "${as_root[@]}" rm -rf "$cache"
  "${as_root[@]}" mv "$cache.new" "$cache"
  rm -rf "$cache_work"
  "$check"
}

# The guest of the real-port test boots Debian 12's own kernel and loads its parport, parport_pc
# and ppdev modules. They come out of the kernel package without installing it (its hooks would
# build an initramfs and touch the boot loader of this machine), into a cache of their own that any
# build tree uses and `rm -r /var/cache/tessaline` takes away.
guest_kernel=/var/cache/tessaline/guest-kernel
guest_files=(vmlinuz parport.ko parport_pc.ko ppdev.ko)
have_guest_kernel() {
  local file
  for file in "${guest_files[@]}"; do [ -f "$guest_kernel/$file" ] || return 1; done
}
fetch_guest_kernel() {  # into $1, a directory of this user's
  local package release
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ <>]*\)$/\1/p' | head -n 1)
  [ -n "$package" ] || return 1
  release=${package#linux-image-}
  echo "Fetching $package for the guest kernel"
  (cd "$1" && apt-get download -qq -o APT::Sandbox::User=root "$package") || return 1
  dpkg-deb --fsys-tarfile "$1/$package"_*.deb | tar -x -C "$1" \
    "./boot/vmlinuz-$release" \
    "./lib/modules/$release/kernel/drivers/parport/parport.ko" \
    "./lib/modules/$release/kernel/drivers/parport/parport_pc.ko" \
    "./lib/modules/$release/kernel/drivers/char/ppdev.ko" || return 1
  mkdir "$1/guest-kernel" &&
    cp "$1/boot/vmlinuz-$release" "$1/guest-kernel/vmlinuz" &&
    cp "$1/lib/modules/$release/kernel/drivers/parport/"*.ko "$1/lib/modules/$release/kernel/drivers/char/ppdev.ko" \
      "$1/guest-kernel/" &&
    echo "$package" >"$1/guest-kernel/package" &&
    add_usb_modules "$1" "$release"
}

# The FTDI test (tests/usb) boots the same kernel with its USB modules: the software host and device
# controller, the gadget framework with FunctionFS, and the serial driver that meets FTDI chips
# first. They join the files above in the same cache, from the same kernel package.
usb_modules=(drivers/usb/common/usb-common drivers/usb/core/usbcore drivers/usb/gadget/udc/udc-core
  drivers/usb/gadget/udc/dummy_hcd fs/configfs/configfs drivers/usb/gadget/libcomposite
  drivers/usb/gadget/function/usb_f_fs drivers/usb/serial/usbserial drivers/usb/serial/ftdi_sio)
have_usb_modules() {
  local module
  for module in "${usb_modules[@]}"; do [ -f "$guest_kernel/${module##*/}.ko" ] || return 1; done
}
add_usb_modules() {  # $1 holding the kernel package, and its guest-kernel directory; the release
  local module paths=()
  for module in "${usb_modules[@]}"; do paths+=("./lib/modules/$2/kernel/$module.ko"); done
  dpkg-deb --fsys-tarfile "$1"/linux-image-"$2"_*.deb | tar -x -C "$1" "${paths[@]}" || return 1
  for module in "${usb_modules[@]}"; do cp "$1/lib/modules/$2/kernel/$module.ko" "$1/guest-kernel/" || return 1; done
}
# A cache filled before the USB modules joined it keeps its kernel and files: the modules come from
# the package it names; only where that has left the archive does the whole cache come anew.
fetch_usb_modules() {  # into $1, a directory of this user's
  local package
  package=$(cat "$guest_kernel/package")
  if (cd "$1" && apt-get download -qq -o APT::Sandbox::User=root "$package"); then
    echo "Adding the USB modules of $package to the guest kernel's cache"
    cp -r "$guest_kernel" "$1/guest-kernel" && add_usb_modules "$1" "${package#linux-image-}"
  else
    rm -rf "${1:?}"/*
    fetch_guest_kernel "$1"
  fi
}
have_guest_kernel_for_usb() { have_guest_kernel && have_usb_modules; }
if ! have_guest_kernel; then
  fill_guest_cache "$guest_kernel" fetch_guest_kernel have_guest_kernel_for_usb
elif ! have_usb_modules; then
  fill_guest_cache "$guest_kernel" fetch_usb_modules have_guest_kernel_for_usb
fi

# The emulated Raspberry Pi 3 of the GPIO test boots Debian 12's own arm64 kernel, which carries the
# Pi 3's device tree and its GPIO driver, and loads the watchdog's module, through which the guest
# powers the machine off. Its busybox is the arm64 one. Both come out of their packages without
# installing them (the arm64 busybox-static would take the place of the machine's own), into a cache
# of their own beside the PC's.
pi_guest=/var/cache/tessaline/pi-guest
pi_files=(Image bcm2837-rpi-3-b.dtb bcm2835_wdt.ko busybox)
have_pi_guest() {
  local file
  for file in "${pi_files[@]}"; do [ -f "$pi_guest/$file" ] || return 1; done
}
fetch_pi_guest() {  # into $1, a directory of this user's
  local package release
  package=$(apt-cache depends linux-image-arm64:arm64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[^ <>:]*\).*$/\1/p' | head -n 1)
  [ -n "$package" ] || return 1
  release=${package#linux-image-}
  echo "Fetching $package and busybox-static for the emulated Raspberry Pi"
  (cd "$1" && apt-get download -qq -o APT::Sandbox::User=root "$package:arm64" busybox-static:arm64) || return 1
  dpkg-deb --fsys-tarfile "$1/$package"_*.deb | tar -x -C "$1" \
    "./boot/vmlinuz-$release" \
    "./usr/lib/linux-image-$release/broadcom/bcm2837-rpi-3-b.dtb" \
    "./lib/modules/$release/kernel/drivers/watchdog/bcm2835_wdt.ko" || return 1
  dpkg-deb --fsys-tarfile "$1"/busybox-static_*.deb | tar -x -C "$1" ./bin/busybox || return 1
  # The arm64 kernel package's vmlinuz is the uncompressed Image that QEMU boots.
  mkdir "$1/pi-guest" &&
    cp "$1/boot/vmlinuz-$release" "$1/pi-guest/Image" &&
    cp "$1/usr/lib/linux-image-$release/broadcom/bcm2837-rpi-3-b.dtb" "$1/pi-guest/" &&
    cp "$1/lib/modules/$release/kernel/drivers/watchdog/bcm2835_wdt.ko" "$1/pi-guest/" &&
    cp "$1/bin/busybox" "$1/pi-guest/busybox" &&
    echo "$package" >"$1/pi-guest/package"
}
if ! have_pi_guest; then
  fill_guest_cache "$pi_guest" fetch_pi_guest have_pi_guest
fi

# The service test (tests/service) boots a small Debian 12 root with systemd on that kernel, built
# once from Debian's archive and kept beside the kernel in the same cache; the GPIO service test
# (tests/pi) a Debian 13 arm64 one on the emulated Pi's.
"${as_root[@]}" scripts/build-guest-root.sh
"${as_root[@]}" scripts/build-pi-root.sh
