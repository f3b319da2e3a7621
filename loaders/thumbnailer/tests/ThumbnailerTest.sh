#!/usr/bin/env bash
# The thumbnailer as a file manager runs it, without installing anything
# into the machine's /usr:
# - the package's layout: installed with prefix /usr into a scratch root
#   (as the .debs stage it), whose usr/ is laid over the machine's /usr
#   (overlayfs, read-only) in a mount namespace of this test alone; there
#   GNOME's thumbnail factory, unchanged, finds the entry in
#   /usr/share/thumbnailers and runs its command under bubblewrap;
# - a prefix of one's own (with a space, a % and a quote in its name): the
#   factory cannot see it in its sandbox, so the entry's command runs under
#   bwrap with the factory's binds plus the prefix.
# Thumbnails at both of the factory's sizes, the same pixels as filterhost
# preview's; a damaged file gives none.
# The scratch folder is made in TMPDIR, or in /var/tmp where TMPDIR is
# unset or under /tmp (a build tree there): the sandbox replaces /tmp with
# the output's folder, which would hide it.
#   ThumbnailerTest.sh BUILD SAMPLE THUMBNAIL_PY
set -euo pipefail
unset LD_LIBRARY_PATH
build=$1 sample=$2 script=$3
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
base=$(realpath -m "${TMPDIR:-/var/tmp}")
[[ $base/ != /tmp/* ]] || base=/var/tmp
scratch=$(mktemp -d "$base/rlfilter-thumbnailer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
filterhost=$build/bin/filterhost

mkdir -p "$scratch/files" "$scratch/references" "$scratch/share/mime/packages" "$scratch/home"
cp "$(dirname "$0")/../../../packaging/rlfilter-mime.xml" "$scratch/share/mime/packages/"
update-mime-database "$scratch/share/mime" >/dev/null
cd "$scratch/files"
"$filterhost" convert --to rl "$sample" runs.rl
"$filterhost" convert --to rl-g4 "$sample" group4.rl
cp runs.rl "no extension"
head -c 200 runs.rl >damaged.rl
for file in runs.rl group4.rl "no extension"; do
    for size in 128 256; do
        "$filterhost" preview --size "$size" "$file" "$scratch/references/$file-$size.png"
    done
done
files=("$scratch/files/runs.rl" "$scratch/files/group4.rl" "$scratch/files/no extension")

# The factory reads the type from this test's MIME database, its settings
# from memory, and keeps what fails in a scratch home.
export XDG_DATA_DIRS=$scratch/share:/usr/share HOME=$scratch/home XDG_CACHE_HOME=$scratch/home/cache
export GSETTINGS_BACKEND=memory
python=(/usr/bin/python3 -B "$script")

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
[ -f "$scratch/root/usr/share/thumbnailers/rlfilter.thumbnailer" ] || fail "no thumbnailer entry installed"
# The command given, in a mount namespace where /usr is the scratch root's usr/ over the machine's.
over_usr() {
    unshare --mount --propagation private /bin/sh -c \
        'mount -t overlay overlay -o "lowerdir=$0/root/usr:/usr" /usr && exec "$@"' "$scratch" "$@"
}
over_usr "${python[@]}" factory "$scratch/references" "${files[@]}" || fail "through the factory"
over_usr "${python[@]}" damaged "$scratch/files/damaged.rl" || fail "a damaged file"

prefix="$scratch/pre fix%i'q"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install --prefix failed"
XDG_DATA_DIRS=$prefix/share:$XDG_DATA_DIRS "${python[@]}" sandbox "$prefix/share/thumbnailers/rlfilter.thumbnailer" \
    "$prefix" "$scratch/references" "${files[@]}" || fail "under bwrap from the prefix"
echo "thumbnailer: ok"
