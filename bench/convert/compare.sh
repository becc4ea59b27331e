#!/bin/sh
# Converts every FLI file of a folder with each of a list of option sets by two buildmva programs
# (an earlier build and this one) and compares what each run leaves: the exit status, the console
# text, the MVA bytes and the map rows. Prints one line per difference and a count at the end;
# exits 1 when anything differs.
#   bench/convert/compare.sh <reference buildmva> <buildmva> <folder of .fli/.flc files>
set -u
reference=$1 candidate=$2 folder=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=0 differences=0
# One option set a line; each word goes in as one argument.
optionsets='
-m
-p
-s3
-m -p -s7
/M /S5
8 10 100 50
4 0 4 200
300 190 20 10
0 100 320 100
12 7
1 1 319 199
-m 8 10 100 50
-p 0 0 160 200
-m 4 0 4 200
160 0 160 200 -s2
0 199 320 1
316 0 4 200 -m
'
for input in "$folder"/*.fli "$folder"/*.FLI "$folder"/*.flc; do
    [ -f "$input" ] || continue
    echo "$optionsets" | while IFS= read -r options; do
        for side in reference candidate; do
            mkdir -p "$work/$side"
            rm -f "$work/$side"/*
            program=$reference
            [ $side = candidate ] && program=$candidate
            # shellcheck disable=SC2086
            (cd "$work/$side" && "$program" "$input" $options out.mva >console 2>&1; echo $? >status)
        done
        for f in status console out.mva out.MAP; do
            if [ -e "$work/reference/$f" ] || [ -e "$work/candidate/$f" ]; then
                if ! cmp -s "$work/reference/$f" "$work/candidate/$f"; then
                    echo "differs: $(basename "$input") [$options]: $f"
                    echo x >>"$work/differences"
                fi
            fi
        done
        echo x >>"$work/runs"
    done
done
runs=$(cat "$work/runs" 2>/dev/null | wc -l)
differences=$(cat "$work/differences" 2>/dev/null | wc -l)
echo "compare: $runs conversions each, $differences differences"
[ "$differences" -eq 0 ]
