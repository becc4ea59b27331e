#!/bin/sh
# Builds the five libFuzzer targets (six with FFmpeg's libraries: the media source of make and
# import) and the seed maker with clang++ under AddressSanitizer and
# UndefinedBehaviorSanitizer: the converter, the player, the Mode X driver and the PC model are
# compiled straight from their folders (the top-level CMake build uses g++, which has no libFuzzer).
# Usage: sh fuzz/build.sh [output folder]   (default: build-fuzz at the top of the tree)
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out/obj"
cd "$top"

# A failing sanitizer check must end the run, so that the fuzzer keeps the input.
flags="-std=c++20 -g -O1 -fno-omit-frame-pointer -I$top -Wall -Wextra
  -fsanitize=address,undefined -fno-sanitize-recover=all"
sources=$(ls converter/*.cpp player/*.cpp modex/*.cpp pc/*.cpp format/*.cpp hosted/fli/fliwriter.cpp 2>/dev/null | grep -v '^converter/main.cpp$')

# One object per source, compiled in parallel; each keeps its folder in its name.
pids=""
for src in $sources; do
  obj="$out/obj/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$0" -nt "$obj" ]; then
    # The PC model is the machine, not the code under test: no coverage for it, and optimised,
    # since every video byte passes through it; still under the sanitizers, which see every
    # byte it takes from the player's buffers.
    # Scan-out builds a picture of every refresh from the model's own planes and nothing else:
    # uninstrumented, it no longer dominates a file of many small frames.
    case $src in
      pc/scanout.cpp) extra="-O2 -fno-sanitize=all" ;;
      pc/*) extra="-O2" ;;
      *) extra="-fsanitize=fuzzer-no-link" ;;
    esac
    $cxx $flags $extra -c "$src" -o "$obj" &
    pids="$pids $!"
  fi
done
status=0
for p in $pids; do wait "$p" || status=1; done
[ $status -eq 0 ] || { echo "fuzz/build.sh: a source failed to compile" >&2; exit 1; }

# A folder without sources (format/ may hold headers only) must not end the list under set -e.
objs() { for d in "$@"; do ls "$out"/obj/${d}_*.o 2>/dev/null || true; done; }
$cxx $flags -fsanitize=fuzzer fuzz/fli_fuzz.cpp fuzz/targets.cpp $(objs converter player modex pc format hosted_fli) -o "$out/fli_fuzz" &
p1=$!
$cxx $flags -fsanitize=fuzzer fuzz/buildmva_fuzz.cpp fuzz/targets.cpp $(objs converter player modex pc format hosted_fli) -o "$out/buildmva_fuzz" &
p2=$!
$cxx $flags -fsanitize=fuzzer fuzz/mva_fuzz.cpp fuzz/targets.cpp $(objs converter player modex pc format hosted_fli) -o "$out/mva_fuzz" &
p3=$!
$cxx $flags -fsanitize=fuzzer fuzz/pack_fuzz.cpp fuzz/targets.cpp $(objs converter player modex pc format hosted_fli) -o "$out/pack_fuzz" &
p5=$!
$cxx $flags -fsanitize=fuzzer fuzz/arguments_fuzz.cpp fuzz/targets.cpp $(objs converter player modex pc format hosted_fli) -o "$out/arguments_fuzz" &
p6=$!
$cxx $flags fuzz/seeds.cpp fuzz/targets.cpp $(objs converter player modex pc format hosted_fli) -o "$out/makeseeds" &
p4=$!
# The source of mva make and import on FFmpeg's libraries (the libraries themselves as installed).
media=""
if pkg-config --exists libavformat libavcodec libswscale libavutil; then
  $cxx $flags -fsanitize=fuzzer fuzz/media_fuzz.cpp fuzz/targets.cpp hosted/media/decode.cpp hosted/media/scaling.cpp hosted/pictures.cpp \
    $(objs converter player modex pc format hosted_fli) $(pkg-config --cflags --libs libavformat libavcodec libswscale libavutil) \
    -lgif -lpng -o "$out/media_fuzz" &
  p7=$!
  media=" media_fuzz"
fi
for p in $p1 $p2 $p3 $p4 $p5 $p6 ${p7:-}; do wait "$p" || status=1; done
[ $status -eq 0 ] || { echo "fuzz/build.sh: a fuzzer failed to link" >&2; exit 1; }
echo "fuzz/build.sh: fli_fuzz buildmva_fuzz mva_fuzz pack_fuzz arguments_fuzz$media makeseeds in $out"
