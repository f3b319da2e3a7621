# Shared by the packaging tests (bash): a scratch folder outside the build
# tree, removed on every exit, and the checks each test makes of a tree.
set -euo pipefail
unset LD_LIBRARY_PATH

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/rlfilter-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The files under $1, one relative path a line, sorted, share/filterhost/ left out.
list_tree() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | grep -v '^share/filterhost/' | LC_ALL=C sort)
}

# Fails unless the tree at $1 holds exactly the files listed in $2 and, under
# share/filterhost/, exactly what the build tree $3 has there.
check_tree() {
    local root=$1 expected=$2 build=$3
    if ! diff -u <(grep -v '^#' "$expected" | LC_ALL=C sort) <(list_tree "$root") >&2; then
        fail "$root holds other files than $expected lists (- missing, + unexpected)"
    fi
    if [ -d "$build/share/filterhost" ] || [ -d "$root/share/filterhost" ]; then
        diff -r "$build/share/filterhost" "$root/share/filterhost" >&2 ||
            fail "$root/share/filterhost differs from the build's"
    fi
}

# Runs the program given as arguments (a command and its leading words) on the
# sample $SAMPLE in the folder $WORK: into both of the format's types, back to
# PBM, the same pixels; info reports both types.
check_round_trip() {
    local out
    (cd "$WORK" &&
        "$@" convert --to rl "$SAMPLE" a.rl &&
        "$@" convert --to rl-g4 a.rl b.rl &&
        "$@" convert b.rl back.pbm) || fail "a conversion failed: $*"
    cmp "$SAMPLE" "$WORK/back.pbm" || fail "the sample did not survive rl and rl-g4"
    out=$(cd "$WORK" && "$@" info a.rl b.rl) || fail "info failed: $*"
    out=${out//$'\r'/}
    [[ $out == *"a.rl: rl, 360 x 240, 126 dpi"* && $out == *"b.rl: rl-g4, 360 x 240, 126 dpi"* ]] ||
        fail "info said: $out"
}

# Fails unless the program given as arguments prints "filterhost VERSION".
check_version() {
    local version=$1 out
    shift
    out=$("$@" --version) || fail "--version failed"
    [ "${out//$'\r'/}" = "filterhost $version" ] || fail "--version said '$out', the project is $version"
}
