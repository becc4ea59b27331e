#!/bin/sh
# The quick start's first command: sets up, builds the programs (not the tests or benchmarks),
# makes the sample animations, converts one, proves the conversion exact, then plays it in a
# window, again and again until Q or Esc, when there is a display, or renders it to a GIF and
# says where it is. It installs only what that takes: the build group of scripts/packages.txt,
# and SDL2 for the window only when there is a display to show it on.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
  "$top/scripts/setup.sh" --window
else
  "$top/scripts/setup.sh"
fi
cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" --target programs -j"$(nproc)"
mkdir -p "$top/out"
cd "$top/out"
"$build/tools/fli/makesamples" .
"$build/converter/buildmva" sprites.fli -s3
echo
"$build/tools/mva/mva" verify sprites.fli sprites.MVA
if [ -n "$DISPLAY" ] || [ -n "$WAYLAND_DISPLAY" ]; then
  echo "Playing out/sprites.MVA in a window, looping: Space pauses, S steps, Q quits"
  "$build/tools/mva/mva" play --loop sprites.MVA || "$build/tools/mva/mva" render sprites.MVA sprites.gif
else
  "$build/tools/mva/mva" render sprites.MVA sprites.gif
  echo "No display here: out/sprites.MVA rendered to $top/out/sprites.gif"
fi
