#!/bin/sh
# The driver demo in CI: MODEXDEM.COM must have been built, and its DOSBox proof (pictures,
# refreshes and every mode's refresh rate against the model) runs with MVA_DOS_REQUIRED=1, under
# which a missing DOSBox, Xvfb, xdotool or ffmpeg is a failure rather than a skip. Uses the
# normal build that .ci/run made first.
set -e
sh scripts/setup.sh --tests  # DOSBox, Xvfb, xauth, xdotool, ffmpeg (test.sh installed them first)
build=${BUILD:-build}
for program in "$build/dos/MODEXDEM.COM" "$build/tools/modexdemo/modexdemo"; do
  if [ ! -f "$program" ]; then
    echo "modexdemo: $program was not built"
    exit 1
  fi
done
cd "$build"
MVA_DOS_REQUIRED=1 ctest --output-on-failure --timeout 300 -R '^dosdemo\.'
