#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Tessaline and runs every test, installing what is missing: the Linux build plainly, under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer; both Windows builds,
# checked and run under Wine (the 32-bit one in qemu-user); the arm64 build for the Raspberry Pi, its
# black-box suite in qemu-user and its GPIO lines on an emulated Pi 3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
for preset in default asan tsan arm64 arm64-trixie windows-x86 windows-x64; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
