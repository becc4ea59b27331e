#!/bin/sh
# The DOS programs in CI: SHOWMVA.COM and BUILDMVA.EXE must have been built, and the DOSBox
# tests run (here only) with MVA_DOS_REQUIRED=1, under which a missing DOSBox, Xvfb, xdotool or
# ffmpeg is a failure rather than a skip. Uses the normal build that .ci/run made first. About
# 2 minutes, one test at a time (DOSBox runs in real time).
set -e
sh scripts/setup.sh --tests  # DOSBox, Xvfb, xauth, xdotool, ffmpeg (test.sh installed them first)
build=${BUILD:-build}
for program in SHOWMVA.COM BUILDMVA.EXE; do
  if [ ! -f "$build/dos/$program" ]; then
    echo "dos: $build/dos/$program was not built (is g++ -m16 missing?)"
    exit 1
  fi
done
cd "$build"
MVA_DOS_REQUIRED=1 ctest -j4 --output-on-failure --timeout 300 -R 'dos(runtime|readback|screen|exitpaths|clock|buildmva|targets)'
