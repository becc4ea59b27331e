#!/bin/sh
# Sets up (the tests group of scripts/packages.txt, with the window and FFmpeg's libraries),
# builds and runs every test: the quick start's second command. MVA_CTEST_EXCLUDE, when
# set, is a pattern of tests to leave out (CI's sanitizer run leaves out the DOSBox proofs, which
# test the DOS programs, not sanitized code, and run in their own steps).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" --tests
"$top/scripts/build.sh" "$@"
cd "${BUILD:-$top/build}"
if [ -n "${MVA_CTEST_EXCLUDE:-}" ]; then
    ctest --output-on-failure -j"$(nproc)" -E "$MVA_CTEST_EXCLUDE"
else
    ctest --output-on-failure -j"$(nproc)"
fi
