#!/usr/bin/env bash
# Builds Tessaline, installing only what building and running it needs where that is missing, and
# runs the clock on the virtual port. Enter pauses and resumes it; `build/default/tessaline /q`
# from another terminal stops every clock, Ctrl+C this one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh run
# The tests are not built here: scripts/test.sh builds and runs them.
cmake --preset default -DTESSALINE_TESTS=OFF >/dev/null
cmake --build --preset default --target tessaline
exec build/default/tessaline /v "$@"
