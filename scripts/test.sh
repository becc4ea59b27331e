#!/bin/sh
# Sets up, builds and runs every test: the quick start's second command.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$@"
cd "${BUILD:-$top/build}"
ctest --output-on-failure -j"$(nproc)"
