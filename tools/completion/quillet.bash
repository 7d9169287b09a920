# bash completion for songc, songdump, render, samplegen and songplay. The
# options come from the tool's own --help, so that they are never out of
# date; --instruments completes the named sets installed beside the tool and
# every other value completes file names. Installed once under each tool's
# name in share/bash-completion/completions, where bash finds it on demand.
_quillet_tool() {
    local cur prev tool
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    tool=${COMP_WORDS[0]}
    case $prev in
        --instruments)
            local bin folder sets=()
            bin=$(command -v "$tool" 2>/dev/null) || bin=
            folder=${bin%/*}/../share/quillet/instruments
            if [ -n "$bin" ] && [ -d "$folder" ]; then
                for set in "$folder"/*.toml; do
                    [ -e "$set" ] && set=${set##*/} && sets+=("${set%.toml}")
                done
            fi
            COMPREPLY=($(compgen -W "${sets[*]}" -- "$cur") $(compgen -f -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "wav flac ogg aiff raw" -- "$cur"))
            return
            ;;
        --bits)
            COMPREPLY=($(compgen -W "16 24" -- "$cur"))
            return
            ;;
        --midi-level)
            COMPREPLY=($(compgen -W "auto off" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        local options
        options=$("$tool" --help 2>/dev/null | grep -oE -- '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _quillet_tool songc songdump render samplegen songplay
