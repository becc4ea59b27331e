#!/bin/sh
# The DOS programs in CI: SHOWMVA.COM must have been built, and the DOSBox tests run again with
# MVA_DOS_REQUIRED=1, under which a missing DOSBox, Xvfb, xdotool or ffmpeg is a failure rather
# than a skip. Uses the normal build that .ci/run made first.
set -e
build=${BUILD:-build}
if [ ! -f "$build/dos/SHOWMVA.COM" ]; then
  echo "dos: $build/dos/SHOWMVA.COM was not built (is g++ -m16 missing?)"
  exit 1
fi
cd "$build"
MVA_DOS_REQUIRED=1 ctest -j4 --output-on-failure --timeout 300 -R 'dos(runtime|readback|screen|exitpaths|clock)'
