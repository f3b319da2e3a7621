#!/usr/bin/env bash
# The Debian package, made as ./dev package makes it: its name, its declared
# dependencies, exactly the listed files under /usr, no lintian error, a
# changelog of this version, and the program run from the unpacked tree.
#   DebTest.sh BUILD VERSION SAMPLE EXPECTED_FILES
source "$(dirname "$0")/common.sh"
build=$1 version=$2 SAMPLE=$3 expected=$4

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/out/rlfilter_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$scratch/out")"

# Dependencies come from what the binaries link, with versions.
depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libspng0 libtiff6; do
    [[ $depends =~ (^|, )$library\ \(\>=\ [^\)]+\) ]] || fail "Depends lacks $library: $depends"
done

# The listing, as dpkg would install it, matches an unpacked copy.
dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort \
    >"$scratch/contents"
dpkg-deb -x "$deb" "$scratch/root"
diff -u <(list_tree "$scratch/root/usr") <(grep -v '^share/filterhost/' "$scratch/contents") >&2 ||
    fail "dpkg-deb --contents and the unpacked tree differ"
[ -z "$(find "$scratch/root" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "files outside /usr"
check_tree "$scratch/root/usr" "$expected" "$build"

zcat "$scratch/root/usr/share/doc/rlfilter/changelog.gz" | head -n 1 | grep -q "^rlfilter ($version) " ||
    fail "the changelog's latest entry is not $version"
file "$scratch/root/usr/bin/filterhost" | grep -q ', stripped' || fail "filterhost is not stripped"

lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }
grep '^E:' "$scratch/lintian.log" && fail "lintian reports errors"

WORK=$scratch/work
mkdir "$WORK"
check_version "$version" "$scratch/root/usr/bin/filterhost"
check_round_trip "$scratch/root/usr/bin/filterhost"
echo "package $(basename "$deb"): ok"
