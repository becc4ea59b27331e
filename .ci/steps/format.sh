#!/bin/sh
# The house layout in CI: every C and C++ source as clang-format lays it out (.clang-format).
set -e
sh scripts/setup.sh --extras  # clang-format
command -v clang-format >/dev/null || { echo "format: clang-format is missing"; exit 1; }
sh scripts/format.sh --check
