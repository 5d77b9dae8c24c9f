#!/usr/bin/env bash
# Installs the Debian packages that Tessaline needs, where they are missing:
#   scripts/install-dependencies.sh run    what building and running the clock needs
#   scripts/install-dependencies.sh        everything: building and testing, the Windows builds too
set -euo pipefail

set_of_packages=${1:-test}

# Building the program and its port library, and running them.
run_packages=(
  cmake ninja-build g++                       # the Linux build
  libieee1284-3-dev                           # the real port library
)

# Everything the tests need besides.
test_packages=(
  pkg-config
  libgtest-dev libgmock-dev                   # unit tests
  python3 python3-pytest faketime tmux        # black-box tests
  dpkg-dev file man-db                        # the Debian package and its check
  lintian                                     # the Debian package's own checker
  g++-mingw-w64-i686 g++-mingw-w64-x86-64     # the Windows builds
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64                                      # running the 64-bit Windows build
)

case "$set_of_packages" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The lean set leaves out what the packages merely recommend: a compiler's recommends alone pull
# in hundreds of megabytes that building Tessaline never uses. The test machines take the
# recommends, as they were checked with them.
options=(-y -qq -o DPkg::Lock::Timeout=900)
[ "$set_of_packages" = run ] && options+=(--no-install-recommends)

echo "Installing these Debian packages and what they need: ${missing[*]}"
as_root=()
# sudo starts from a clean environment: the setting goes to apt-get through env, after sudo.
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install "${options[@]}" "${missing[@]}"
