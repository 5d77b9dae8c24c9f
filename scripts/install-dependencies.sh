#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tessaline need, where they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config            # the Linux build
  libgtest-dev libgmock-dev                   # unit tests
  python3 python3-pytest faketime tmux        # black-box tests
  libieee1284-3-dev                           # the real port library
  dpkg-dev file man-db                        # the Debian package and its check
  g++-mingw-w64-i686 g++-mingw-w64-x86-64     # the Windows builds
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64                                      # running the 64-bit Windows build
)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)

# --- Running the 32-bit Windows build: the 32-bit Wine loader under qemu-user -------------------
# This kernel runs no 32-bit x86 code, so the 32-bit Wine runs in qemu-i386. Debian 12's own
# qemu-user (7.2) cannot host Wine (it ignores Wine's fixed-address reservations); the pinned one
# from bookworm-backports can. It is fetched with `apt-get download` and unpacked into a directory
# of its own, never installed over the system's. scripts/binfmt-i386.sh lets the kernel hand it
# 32-bit programs while the tests make their Wine prefix.
qemu_version='1:10.0.2+ds-2+deb13u1~bpo12+1'
qemu_dir=/opt/tessaline-qemu
packages+=(
  wine32:i386                                 # the 32-bit Wine loader, beside wine64
  libfaketime:i386                            # fixed times of day inside the 32-bit Wine
)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
if ! grep -qs '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
     /etc/apt/sources.list.d/*.sources; then
  # Backports are never taken unless asked for by name or version, so nothing else changes.
  printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${as_root[@]}" tee /etc/apt/sources.list.d/tessaline-backports.sources >/dev/null
fi
qemu_wanted() { [ "$(head -n 1 "$qemu_dir/version" 2>/dev/null)" != "$qemu_version" ] || [ ! -x "$qemu_dir/qemu-i386" ]; }
unpack_qemu() {
  local work
  work=$(mktemp -d)
  if ! (cd "$work" && "${apt_get[@]}" -o APT::Sandbox::User=root download -qq "qemu-user=$qemu_version"); then
    echo "qemu-user $qemu_version is no longer in the archive; taking bookworm-backports' current one" >&2
    (cd "$work" && "${apt_get[@]}" -o APT::Sandbox::User=root download -qq qemu-user/bookworm-backports)
  fi
  dpkg-deb -x "$work"/qemu-user_*.deb "$work/tree"
  "${as_root[@]}" install -D -m 755 "$work/tree/usr/bin/qemu-i386" "$qemu_dir/qemu-i386"
  printf '%s\n%s\n' "$qemu_version" "$(dpkg-deb -f "$work"/qemu-user_*.deb Version)" |
    "${as_root[@]}" tee "$qemu_dir/version" >/dev/null
  rm -rf "$work"
}
# ------------------------------------------------------------------------------------------------

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && ! qemu_wanted && exit 0

"${apt_get[@]}" update -qq
qemu_wanted && unpack_qemu
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  # With the entry in place, wine32's helpers that run 32-bit programs while it installs work.
  scripts/binfmt-i386.sh register "$qemu_dir/qemu-i386" || true
  status=0
  "${apt_get[@]}" install -y -qq "${missing[@]}" || status=$?
  scripts/binfmt-i386.sh remove || true
  exit $status
fi
