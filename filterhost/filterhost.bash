# bash completion for filterhost: commands, each command's options, the
# types --to takes, folders for --out-dir and file names elsewhere.
# Installed as share/bash-completion/completions/filterhost, which
# bash-completion loads the first time filterhost is completed; it needs
# nothing from bash-completion itself, so `source` works too. Keep it in step
# with `filterhost --help`: its test fails on an option it does not offer.

_filterhost_reply()
{
    mapfile -t COMPREPLY < <(compgen "$@")
}

_filterhost()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--to=pn" arrives as "--to" "=" "pn" ("=" breaks words).
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    case $prev in
        --to)
            _filterhost_reply -W "rl rl-g4 pbm png tiff pdf jbig2" -- "$cur"
            return
            ;;
        --compress)
            _filterhost_reply -W "group4 jbig2" -- "$cur"
            return
            ;;
        --out-dir)
            compopt -o filenames 2>/dev/null
            _filterhost_reply -d -- "$cur"
            return
            ;;
        --filter)
            compopt -o filenames 2>/dev/null
            _filterhost_reply -f -- "$cur"
            return
            ;;
        --threshold | --resolution | --page | --size | --title | -j) return ;;
    esac

    # The command is the first word that is neither an option nor its value.
    local command= i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --to | --threshold | --resolution | --page | --size | --title | --compress | --out-dir | -j | --filter) ((i++)) ;;
            -*) ;;
            *)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done

    local options="--help --version --filter"
    case $command in
        info) options+=" --verbose" ;;
        convert) options+=" --to --threshold --resolution --page --title --compress --check --verbose --out-dir -j --progress --quiet" ;;
        preview) options+=" --size --to --threshold --page --verbose --out-dir -j --progress --quiet" ;;
        tiles) options+=" --threshold --page --verbose --out-dir -j --progress --quiet" ;;
    esac
    if [[ $cur == -* ]]; then
        _filterhost_reply -W "$options" -- "$cur"
    elif [[ -z $command ]]; then
        _filterhost_reply -W "info convert preview tiles" -- "$cur"
    else
        compopt -o filenames 2>/dev/null
        _filterhost_reply -f -- "$cur"
    fi
}

complete -F _filterhost filterhost
