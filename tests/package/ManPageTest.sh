#!/usr/bin/env bash
# The manual page renders without a single groff or man warning, carries the
# program's version, has the usual sections, and documents every option,
# command and type the program itself lists, so an option added to --help
# fails here until the page describes it.
#   ManPageTest.sh FILTERHOST MAN_PAGE
source "$(dirname "$0")/common.sh"
filterhost=$1 page=$2

export LC_ALL=C.UTF-8 MANWIDTH=80
man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings" || fail "man failed on $page"
[ ! -s "$scratch/warnings" ] || { cat "$scratch/warnings" >&2; fail "man --warnings complained"; }
rendered=$(cat "$scratch/page.txt")

# The text of section $1: the lines after its heading, up to the next heading.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$rendered"
}
for heading in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS TYPES "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
    grep -qx "$heading" <<<"$rendered" || fail "no $heading section"
done

version=$("$filterhost" --version | sed 's/^filterhost //')
[[ $(tail -n 1 <<<"$rendered") == *"rlfilter $version"* ]] || fail "the page's footer is not of version $version"

help=$("$filterhost" --help)
options=$(grep -oE '(^|[][ |])--?[a-z][-a-z]*' <<<"$help" | sed 's/^[][ |]//' | sort -u)
[ "$(wc -l <<<"$options")" -ge 10 ] || fail "read too few options from --help: $options"
# Each option of --help opens an entry of OPTIONS (seven spaces in).
for option in $options; do
    section OPTIONS | grep -qE "^ {7}$option( |$)" || fail "OPTIONS has no entry for $option"
done
commands=$(sed -nE 's/^(usage:)? +filterhost ([a-z]+) .*/\2/p' <<<"$help" | sort -u)
[ -n "$commands" ] || fail "read no commands from --help"
for command in $commands; do
    section COMMANDS | grep -qE "^ {7}$command( |$)" || fail "COMMANDS has no entry for $command"
    section SYNOPSIS | grep -qE "filterhost $command( |$)" || fail "SYNOPSIS lacks $command"
done
# A command --help shows in batch form has that form in SYNOPSIS too.
for command in $(sed -nE 's/^(usage:)? +filterhost ([a-z]+) .*--out-dir.*/\2/p' <<<"$help" | sort -u); do
    section SYNOPSIS | grep -qE "filterhost $command .*--out-dir" || fail "SYNOPSIS lacks $command --out-dir"
done
# The types the program accepts are the ones its refusal of an unknown type lists.
types=$({ "$filterhost" convert --to no-such-type in out 2>&1 || true; } |
        sed -nE "s/.*unknown type 'no-such-type' \((.*)\)/\1/p")
[ -n "$types" ] || fail "could not read the types from filterhost"
for type in ${types//,/ }; do
    section TYPES | grep -qE "^ {7}$type( |$)" || fail "TYPES has no entry for $type"
done
see_also=$(section "SEE ALSO")
for page in 'netpbm(1)' 'tiffinfo(1)' 'img2pdf(1)'; do
    [[ $see_also == *"$page"* ]] || fail "SEE ALSO lacks $page"
done
echo "man page: $(wc -w <<<"$options") options, commands $(echo $commands), types $types: ok"
