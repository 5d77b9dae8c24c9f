#!/usr/bin/env bash
# Builds Tessaline, installing what is missing, and runs the clock on the virtual port.
# Enter pauses and resumes it; `build/default/tessaline /q` from another terminal stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tessaline
exec build/default/tessaline /v "$@"
