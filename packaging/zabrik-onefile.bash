# Bash completion for zabrik-onefile: commands, and each command's options
# as its own --help lists them, so the completion never lags the tool.
_zabrik_onefile() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W 'build pack list --help --version' -- "$current"))
        return
    fi
    case $previous in
        --subsystem)
            COMPREPLY=($(compgen -W 'windows console' -- "$current"))
            return ;;
        --app-dir)
            COMPREPLY=($(compgen -d -- "$current"))
            return ;;
        --module | -o | --output | --icon | --manifest | --depfile | --exclude)
            COMPREPLY=($(compgen -f -- "$current"))
            return ;;
        --company | --product | --version | --copyright | --manifest-name | --template)
            return ;;
    esac
    if [[ $current == -* ]]; then
        local options
        options=$({ "${COMP_WORDS[0]}" "${COMP_WORDS[1]}" --help 2>/dev/null; echo --help; } |
            grep -o -- '--[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$current"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$current"))
}
complete -o filenames -F _zabrik_onefile zabrik-onefile zabrik-onefile.exe
