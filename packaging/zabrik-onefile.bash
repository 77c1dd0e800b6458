# Bash completion for zabrik-onefile: commands, each command's options as
# its own --help lists them, so the completion never lags the tool, and for
# --module the DLLs below the --app-dir given.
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
        --module)
            # The DLLs below the --app-dir given before, as --module names them (relative to it).
            local app_dir= i name
            for ((i = 1; i < COMP_CWORD; i++)); do
                case ${COMP_WORDS[i]} in
                    --app-dir) app_dir=${COMP_WORDS[i + 1]} ;;
                    --app-dir=*) app_dir=${COMP_WORDS[i]#--app-dir=} ;;
                esac
            done
            app_dir=${app_dir/#\~/$HOME}
            if [ -n "$app_dir" ] && [ -d "$app_dir" ]; then
                COMPREPLY=()
                while IFS= read -r name; do
                    [[ $name == "$current"* ]] && COMPREPLY+=("$name")
                done < <(cd "$app_dir" && find . -type f -iname '*.dll' 2>/dev/null | sed 's|^\./||' | LC_ALL=C sort)
            else
                COMPREPLY=($(compgen -f -- "$current"))
            fi
            return ;;
        -o | --output | --icon | --manifest | --depfile | --exclude)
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
