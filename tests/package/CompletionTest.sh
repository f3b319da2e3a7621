#!/usr/bin/env bash
# bash completion: a table of command lines and what completing their last
# word offers; then every command and option of --help is offered and --to
# offers exactly the types the program accepts.
#   CompletionTest.sh FILTERHOST COMPLETION_SCRIPT
source "$(dirname "$0")/common.sh"
filterhost=$(realpath "$1")
source "$2"
[ "$(complete -p filterhost)" = "complete -F _filterhost filterhost" ] || fail "filterhost is not bound to _filterhost"

# Completes the last word of the line $1 (words split on spaces, "=" its own
# word as bash splits it) and prints the offers sorted on one line.
offers() {
    read -ra COMP_WORDS <<<"${1//=/ = }"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1 COMP_POINT=${#1}
    _filterhost filterhost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

cd "$scratch"
mkdir -p scans/inner out
touch scans/a.tif scans/b.rl readme.txt
while IFS='|' read -r line want; do
    got=$(offers "$line")
    [ "$got" = "$want" ] || fail "completing '$line': want '$want', got '$got'"
done <<'CASES'
filterhost |convert info preview tiles
filterhost pr|preview
filterhost co|convert
filterhost -|--filter --help --version
filterhost info -|--filter --help --verbose --version
filterhost convert --|--check --compress --filter --help --out-dir --page --progress --quiet --resolution --threshold --title --to --verbose --version
filterhost preview --s|--size
filterhost convert -j 4 --pr|--progress
filterhost convert -j 4 --p|--page --progress
filterhost convert --to |jbig2 pbm pdf png rl rl-g4 tiff
filterhost convert --compress |group4 jbig2
filterhost convert --to r|rl rl-g4
filterhost convert --to=p|pbm pdf png
filterhost preview --size 256 in|
filterhost convert --to png --out-dir |out scans
filterhost convert --out-dir sc|scans
filterhost convert --threshold |
filterhost convert --page |
filterhost convert --resolution 300 --page 2 in|
filterhost convert --resolution 300 --page 2 read|readme.txt
filterhost convert --to rl scans/|scans/a.tif scans/b.rl scans/inner
filterhost --filter out/../read|out/../readme.txt
filterhost --out-dir info convert re|readme.txt
filterhost info scans/b|scans/b.rl
CASES

# Every command and every option --help lists is offered: options in one of
# the places options go.
help=$("$filterhost" --help)
commands=" $(offers 'filterhost ') "
for command in $(sed -nE 's/^(usage:)? +filterhost ([a-z]+) .*/\2/p' <<<"$help" | sort -u); do
    [[ $commands == *" $command "* ]] || fail "the command $command (in --help) is never offered"
done
all=" $(offers 'filterhost -') $(offers 'filterhost info -') $(offers 'filterhost convert -')"
all+=" $(offers 'filterhost preview -') $(offers 'filterhost tiles -') "
for option in $(grep -oE '(^|[][ |])--?[a-z][-a-z]*' <<<"$help" | sed 's/^[][ |]//' | sort -u); do
    [[ $all == *" $option "* ]] || fail "$option (in --help) is never offered"
done
types=$({ "$filterhost" convert --to no-such-type in out 2>&1 || true; } |
        sed -nE "s/.*unknown type 'no-such-type' \((.*)\)/\1/p")
want=$(tr -d ' ' <<<"$types" | tr ',' '\n' | LC_ALL=C sort | paste -sd ' ')
[ -n "$want" ] && [ "$(offers 'filterhost convert --to ')" = "$want" ] ||
    fail "--to offers '$(offers 'filterhost convert --to ')', the program takes '$want'"
echo "completion: ok"
