#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Tessaline, installing only what building and running it needs where that is missing, and
# runs the clock on the virtual port. Enter pauses and resumes it; `build/run/tessaline /q` from
# another terminal stops every clock, Ctrl+C this one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh run
# A build of its own, optimized and without the tests (scripts/test.sh builds those in build/default):
# the first clock comes soonest that way.
cmake --preset run >/dev/null
cmake --build --preset run --target tessaline
exec build/run/tessaline /v "$@"
