#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tessaline need, where they are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config            # the Linux build
  libgtest-dev libgmock-dev                   # unit tests
  python3 python3-pytest faketime tmux        # black-box tests
  libieee1284-3-dev                           # the real port library
  dpkg-dev file man-db                        # the Debian package and its check
  g++-mingw-w64-i686 g++-mingw-w64-x86-64     # the Windows builds
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64                                      # running the 64-bit Windows build
  clang libclang-rt-14-dev                    # the fuzz preset: libFuzzer targets (run by hand)
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
