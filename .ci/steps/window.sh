#!/bin/sh
# The window tests on a virtual X screen: the SDL2 window of the PC model, showmva's real-time
# play in it, mva play's keys and loop. Run under xvfb-run -a, where a skipped test is a
# failure: a missing Xvfb, xauth or xdotool, or a window that cannot open, must not pass
# unnoticed. Uses the normal build that .ci/run made first.
set -e
sh scripts/setup.sh --tests  # DOSBox, Xvfb, xauth, xdotool, ffmpeg (test.sh installed them first)
build=${BUILD:-build}
for tool in xvfb-run xauth xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "window: $tool is not installed"
    exit 1
  fi
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cd "$build"
status=0
xvfb-run -a ctest -j4 --output-on-failure --timeout 120 -R '^(Window\.|window\.|play\.|playerwindow$)' >"$log" 2>&1 ||
  status=$?
cat "$log"
if [ "$status" != 0 ]; then
  echo "window: tests failed"
  exit 1
fi
if grep -q "Skipped" "$log"; then
  echo "window: a window test was skipped"
  exit 1
fi
if ! grep -q "tests passed" "$log" || grep -q "No tests were found" "$log"; then
  echo "window: no window test ran"
  exit 1
fi
