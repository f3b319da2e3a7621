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

# The paths the table of installed files $1 lists ("package path" lines), of
# package $2 only when given.
table_paths() {
    awk -v package="${2:-}" '!/^#/ && NF == 2 && (package == "" || $1 == package) { print $2 }' "$1"
}

# The packages the table $1 names.
table_packages() {
    awk '!/^#/ && NF == 2 { print $1 }' "$1" | LC_ALL=C sort -u
}

# The files under $1, one relative path a line, sorted, leaving out those
# under the folders given after it.
list_tree() {
    local root=$1
    shift
    (cd "$root" && find . \( -type f -o -type l \) -printf '%P\n') |
        awk -v skip="$*" 'BEGIN { n = split(skip, folders, " ") }
                          { for (i = 1; i <= n; i++) if (index($0, folders[i]) == 1) next; print }' |
        LC_ALL=C sort
}

# Fails unless the tree at $1 holds exactly the files the table $2 lists and,
# in each folder it lists, exactly what the build tree $3 has there.
check_tree() {
    local root=$1 expected=$2 build=$3 folders folder
    folders=$(table_paths "$expected" | grep '/$' || true)
    # shellcheck disable=SC2086
    if ! diff -u <(table_paths "$expected" | grep -v '/$' | LC_ALL=C sort) <(list_tree "$root" $folders) >&2; then
        fail "$root holds other files than $expected lists (- missing, + unexpected)"
    fi
    for folder in $folders; do
        [ -d "$build/$folder" ] || fail "the build has no $folder"
        diff -r "$build/$folder" "$root/$folder" >&2 || fail "$root/$folder differs from the build's"
    done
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

# A path a Windows program printed (Z:\\tmp\\x under wine) as this system names it.
unix_path() {
    local path=${1//$'\r'/}
    [[ $path =~ ^[Zz]:\\ ]] && path=${path:2} && path=${path//\\//}
    echo "$path"
}

# Runs a build of tests/package/consumer (a program built against the
# installed librlimage), the command given as arguments, in $WORK on $SAMPLE,
# named $NAME in messages and its output: it must report version $VERSION,
# librlimage from the folder $LIBDIR and the filter $FILTER, and copy the
# sample at its size into the format, which filterhost (the command in the
# array FILTERHOST) must read back to the sample's pixels.
check_consumer() {
    local out magic width height rest line
    read -r magic width height rest < <(head -n 2 "$SAMPLE" | tr '\n' ' '; echo)
    [ "$magic" = P4 ] || fail "$SAMPLE is not a raw PBM"
    cp "$SAMPLE" "$WORK/$NAME.in.pbm"
    out=$(cd "$WORK" && "$@" "$NAME.in.pbm" "$NAME.rl") || fail "$NAME: the program failed: $out"
    mapfile -t line <<<"${out//$'\r'/}"
    [ "${line[0]}" = "version $VERSION" ] || fail "$NAME: said '${line[0]}', the project is $VERSION"
    [ "$(realpath "$(unix_path "${line[1]#library }")")" = "$(realpath "$LIBDIR")" ] ||
        fail "$NAME: librlimage came from ${line[1]#library }, not $LIBDIR"
    [ "$(realpath "$(unix_path "${line[2]#filter }")")" = "$(realpath "$FILTER")" ] ||
        fail "$NAME: the filter came from ${line[2]#filter }, not $FILTER"
    [ "${line[3]}" = "$NAME.rl: rl, $width x $height" ] || fail "$NAME: said '${line[3]}'"
    (cd "$WORK" && "${FILTERHOST[@]}" convert "$NAME.rl" "$NAME.pbm") || fail "$NAME: its output is unreadable"
    cmp "$SAMPLE" "$WORK/$NAME.pbm" || fail "$NAME: its output does not hold the sample's pixels"
}

# Fails unless the program given as arguments prints "filterhost VERSION".
check_version() {
    local version=$1 out
    shift
    out=$("$@" --version) || fail "--version failed"
    [ "${out//$'\r'/}" = "filterhost $version" ] || fail "--version said '$out', the project is $version"
}
