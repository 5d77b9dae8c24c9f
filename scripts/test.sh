#!/usr/bin/env bash
# Builds Tessaline and runs every test, installing what is missing: the Linux build plainly, under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer; the 32-bit Windows
# build, checked; the 64-bit Windows build, run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
for preset in default asan tsan windows-x86 windows-x64; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
