#!/bin/sh
# Sets up, builds, makes a sample animation and converts it: the quick start's first command.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
mkdir -p "$top/out"
cd "$top/out"
"${BUILD:-$top/build}/tools/fli/makesamples" .
"${BUILD:-$top/build}/converter/buildmva" sprites.fli
echo
echo "Converted out/sprites.fli into out/sprites.MVA"
