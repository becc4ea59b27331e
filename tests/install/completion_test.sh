#!/bin/bash
# mva's bash completion, run through bash's own completion machinery (COMP_WORDS, compgen):
# it offers every command and every option that mva's --help lists, every value of the options
# whose --help lists a fixed set, skips the value of every option that takes one, and for each
# argument only the files of the kind it reads: for make and import every ending of the
# decoder's list of inputs (inputkinds in hosted/media/decode.h).
# Usage: completion_test.sh COMPLETION MVA-PROGRAM DECODE.H
set -u
completion=$1 program=$2 kinds=$3
# The completion asks the program for some lists (mva info --help): the one under test.
PATH=$(cd "$(dirname "$program")" && pwd):$PATH
here=$(cd "$(dirname "$0")" && pwd)
. "$here/helpwords.sh"
. "$completion"
failures=0

# complete "mva play --l": the words offered, sorted, on one line.
complete_line()
{
    read -r -a COMP_WORDS <<<"$1"
    [ "${1: -1}" = " " ] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _mva
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect()
{
    local got
    got=$(complete_line "$1")
    if [ "$got" != "$2" ]; then
        echo "FAIL: completing [$1] offers [$got], expected [$2]"
        failures=$((failures + 1))
    fi
}

# What the program takes: every command, and every option of each command.
offered=" $(complete_line "mva ") "
for command in $(mva_commands "$program"); do
    case $offered in
    *" $command "*) ;;
    *) echo "FAIL: 'mva $command' is in mva --help but not completed (add it to $completion)"; failures=$((failures + 1)) ;;
    esac
    offered_options=" $(complete_line "mva $command --") "
    for option in $(mva_options "$program" "$command"); do
        case $offered_options in
        *" $option "*) ;;
        *) echo "FAIL: 'mva $command $option' is in its --help but not completed (add it to $completion)"; failures=$((failures + 1)) ;;
        esac
    done
done

# Files by kind, in any case of the extension; folders are offered to go into.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir frames
touch a.MVA b.mva c.fli d.FLI e.gif f.png g.txt
expect "mva pl" "play"
expect "mva --v" "--version"
expect "mva play --l" "--loop"
expect "mva info " "a.MVA b.mva frames"
expect "mva play --speed 3 " "a.MVA b.mva frames"
expect "mva play --speed " ""
expect "mva verify " "c.fli d.FLI frames"
expect "mva verify c.fli " "a.MVA b.mva frames"
expect "mva verify --strict-timing c.fli " "a.MVA b.mva frames"
expect "mva render a.MVA " "e.gif f.png frames"
expect "mva import " "c.fli d.FLI e.gif f.png frames"
expect "mva import e.gif " "c.fli d.FLI frames"
expect "mva import --dither " "floyd none ordered"
expect "mva import --dither o" "ordered"
expect "mva import --dither floyd e.gif " "c.fli d.FLI frames"
expect "mva import --palette " "auto per-frame shared"
expect "mva import --palette shared --speed 5 e.gif " "c.fli d.FLI frames"
expect "mva info a" "a.MVA"
expect "mva version " ""
expect "mva help v" "verify version"

# Every ending of the inputs make and import take, each option's values as --help lists them
# ("--dither TEXT:{none,ordered,floyd}"), and every option that takes a value ("--fps FLOAT")
# skipped when the arguments are counted.
endings=$(sed -n 's/^ *{"[a-z0-9_]*", "\([a-z0-9 ]*\)"},.*/\1/p' "$kinds" | tr ' ' '\n' | sort -u)
[ -n "$endings" ] || { echo "FAIL: no input endings in $kinds"; failures=$((failures + 1)); }
mkdir inputs
for ending in $endings; do
    : >"inputs/x.$ending"
done
for command in make import; do
    for ending in $endings; do
        case " $(complete_line "mva $command inputs/") " in
        *" inputs/x.$ending "*) ;;
        *) echo "FAIL: 'mva $command' does not offer a .$ending input (add it to $completion)"; failures=$((failures + 1)) ;;
        esac
    done
done
for command in $(mva_commands "$program"); do
    while read -r option type; do
        [ -n "$option" ] || continue
        values=$(printf '%s' "$type" | sed -n 's/.*:{\(.*\)}.*/\1/p' | tr ',' '\n' | sort | tr '\n' ' ' | sed 's/ $//')
        [ -z "$values" ] || expect "mva $command $option " "$values"
        case $command in
        make | import) expect "mva $command $option 1 inputs/x.gi" "inputs/x.gif" ;;
        esac
    done < <("$program" "$command" --help | sed -n 's/^  \(--[a-z0-9-]*\) \([A-Z][A-Z]*[^ ]*\).*/\1 \2/p')
done

[ "$failures" = 0 ] && echo "completion: all cases pass"
[ "$failures" = 0 ]
