#!/bin/sh
# The page in CI: installs emscripten and Chromium (setup.sh --web --browser), builds the page
# (scripts/web.sh), installs playwright-core as locked in tests/web, and runs the Chromium checks
# against the native programs that .ci/run built, with MVA_WEB_REQUIRED=1: a missing emscripten,
# Chromium, npm or native program is a failure.
set -e
top=$(pwd)
export BUILD="${BUILD:-$top/build}"
sh scripts/setup.sh --web --browser
sh scripts/web.sh
if ! command -v npm >/dev/null 2>&1; then
  echo "web: npm is missing (it comes with node, which emscripten needs)"
  exit 1
fi
cd tests/web
npm ci --no-audit --no-fund
MVA_WEB_REQUIRED=1 node --test --test-concurrency=1
