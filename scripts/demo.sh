#!/bin/sh
# The quick start's first command: sets up, builds, makes the sample animations, converts one,
# proves the conversion exact, then plays it in a window when there is a display, or renders it
# to a GIF and says where it is.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
mkdir -p "$top/out"
cd "$top/out"
"$build/tools/fli/makesamples" .
"$build/converter/buildmva" sprites.fli -s3
echo
"$build/tools/mva/mva" verify sprites.fli sprites.MVA
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
  echo "Playing out/sprites.MVA in a window: Space pauses, S steps, Q quits"
  "$build/tools/mva/mva" play sprites.MVA || "$build/tools/mva/mva" render sprites.MVA sprites.gif
else
  "$build/tools/mva/mva" render sprites.MVA sprites.gif
  echo "No display here: out/sprites.MVA rendered to $top/out/sprites.gif"
fi
