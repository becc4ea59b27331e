#!/bin/sh
# buildmva against ffmpeg's mere decode (ffmpeg -v error -i X.fli -f null -), whole processes, on
# the heaviest kind (noise: several seeds and lengths) and on sprites over a still background:
# the two commands in turn, runs times each, the output new every time, in the folder given (an
# ordinary one: not tmpfs, unless that is what is to be measured). Prints, per input, the median
# wall time of each and their ratio (buildmva's time over ffmpeg's), and the floor: the input read
# and an output of buildmva's size written, alone.
#   bench/convert/againstffmpeg.sh <build folder> <work folder> [runs]
set -eu
build=$(cd "$1" && pwd) work=$2 runs=${3:-11}
buildmva=$build/converter/buildmva
mkdir -p "$work"
cd "$work"
command -v ffmpeg >/dev/null || { echo "againstffmpeg: no ffmpeg"; exit 1; }
# The inputs, made once.
for recipe in "noise 1 1500" "noise 2 1500" "noise 3 1500" "noise 4 2000" "noise 5 3000"; do
    set -- $recipe
    [ -f "$1$2.fli" ] || "$build/bench/player/heavyfli" "$1$2.fli" "$1" "$2" "$3"
done
[ -f sprites3000.fli ] || "$build/bench/convert/spritesfli" sprites3000.fli 3000
now() { date +%s%N; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
for input in noise1.fli noise2.fli noise3.fli noise4.fli noise5.fli sprites3000.fli; do
    : >buildmva.times
    : >ffmpeg.times
    : >floor.times
    i=0
    while [ $i -lt "$runs" ]; do
        rm -f out.mva
        start=$(now)
        "$buildmva" "$input" out.mva >/dev/null
        echo $(($(now) - start)) >>buildmva.times
        start=$(now)
        ffmpeg -v error -i "$input" -f null -
        echo $(($(now) - start)) >>ffmpeg.times
        size=$(wc -c <out.mva)
        rm -f floor.out
        start=$(now)
        dd if="$input" of=/dev/null bs=1M status=none
        dd if=/dev/zero of=floor.out bs=64K count=$(((size + 65535) / 65536)) status=none
        echo $(($(now) - start)) >>floor.times
        i=$((i + 1))
    done
    b=$(median <buildmva.times) f=$(median <ffmpeg.times) fl=$(median <floor.times)
    awk -v n="$input" -v b="$b" -v f="$f" -v fl="$fl" -v s="$size" 'BEGIN {
        printf "%-16s buildmva %6.1f ms  ffmpeg %6.1f ms  ratio %.2f  floor %5.1f ms (%d MB out)\n",
            n, b / 1e6, f / 1e6, b / f, fl / 1e6, s / 1e6 }'
done
rm -f out.mva floor.out buildmva.times ffmpeg.times floor.times
