# Bash completion for mva: its commands, each command's options and values, and for each
# argument the kind of file it reads or writes (MVA, FLI, GIF, PNG, and for make and import every
# ending of the inputs they take). Installed as share/bash-completion/completions/mva; it needs
# nothing from the bash-completion package. tests/mva/completion_test.sh holds it to mva's own
# command definitions (mva help) and to the decoder's list of inputs.

# Files whose names end in one of the given extensions, in any case, and folders to go into.
_mva_files()
{
    local cur=$1 ext pattern c letter IFS=$'\n'
    shift
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -d -- "$cur"))
    for ext in "$@"; do
        pattern=""
        for ((c = 0; c < ${#ext}; c++)); do
            letter=${ext:c:1}
            pattern="$pattern[$letter${letter^^}]"
        done
        COMPREPLY+=($(compgen -f -X "!*.$pattern" -- "$cur"))
    done
}

_mva()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="info play render verify make import web version help"
    COMPREPLY=()

    # The command is the first word that is not an option; the arguments after it are counted
    # without the options and the values the options take.
    local command="" argument=0 i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --speed | --scale | --dither | --palette | --max-refreshes | --fit | --fps | --rate | --keep-fli | \
            --max-pixels | --max-gap | --input-wait | --target | --port | --dir) ((i++)) ;;
        -*) ;;
        *)
            if [ -z "$command" ]; then
                command=$word
            else
                ((argument++))
            fi
            ;;
        esac
    done

    case $prev in
    --speed | --scale | --max-refreshes | --fps | --rate | --max-pixels | --max-gap | --input-wait | --port) return ;; # a number
    --fit)
        COMPREPLY=($(compgen -W "letterbox crop stretch" -- "$cur"))
        return
        ;;
    --target)
        # The program's own list, as its help gives it: --target TEXT:{dosbox-3000,...}
        COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" info --help 2>/dev/null |
            sed -n 's/.*--target TEXT:{\([^}]*\)}.*/\1/p' | tr , ' ')" -- "$cur"))
        return
        ;;
    --keep-fli)
        _mva_files "$cur" fli
        return
        ;;
    --dir)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    --dither)
        COMPREPLY=($(compgen -W "none ordered floyd" -- "$cur"))
        return
        ;;
    --palette)
        if [ "$command" = make ]; then
            COMPREPLY=($(compgen -W "shared per-frame" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "auto shared per-frame" -- "$cur"))
        fi
        return
        ;;
    esac

    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local options="" inputoptions="--keep-going --max-pixels --max-gap --input-wait"
    local inputs="gif apng png mp4 m4v mov mkv webm avi fli flc ogv mpg mpeg m1v m2v y4m jpg jpeg bmp tga tif tiff webp ppm pgm pcx qoi"
    case $command in
    info) options="--frames --target" ;;
    play) options="--speed --scale --fullscreen --paused --loop" ;;
    render) options="--speed --every-refresh --scale --square-pixels --rate --fps --max-refreshes --rgb24 --y4m -y --overwrite -n --no-overwrite" ;;
    verify) options="--strict-timing --target --max-refreshes" ;;
    make) options="--fit --window --palette --dither --fps --rate --keep-fli --target -y --overwrite -n --no-overwrite $inputoptions" ;;
    import) options="--speed --dither --palette -y --overwrite -n --no-overwrite $inputoptions" ;;
    web) options="--port --dir --no-browser" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi

    case $command:$argument in
    info:0 | play:0 | render:0 | verify:1) _mva_files "$cur" mva ;;
    verify:0) _mva_files "$cur" fli ;;
    render:1) _mva_files "$cur" gif png mp4 webm ;;
    make:0 | import:0) _mva_files "$cur" $inputs ;;
    make:1) _mva_files "$cur" mva ;;
    import:1) _mva_files "$cur" fli ;;
    help:0) COMPREPLY=($(compgen -W "${commands% help}" -- "$cur")) ;;
    esac
}
complete -F _mva mva
