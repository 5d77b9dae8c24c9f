#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Tessaline and runs every test, installing what is missing: the Linux build plainly, under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer; both Windows builds,
# checked and run under Wine (the 32-bit one in qemu-user).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
for preset in default asan tsan windows-x86 windows-x64; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
