#!/usr/bin/env bash
# The Debian packages, made as ./dev package makes them: exactly the packages
# the table of installed files names, each holding exactly its files under
# /usr; the library's package named after librlimage's soname, with the
# shlibs entry programs get their dependency from; the declared
# dependencies; no lintian error, and no warning but the two the layout
# brings; a changelog of this version; stripped binaries; and the program run
# from the unpacked tree.
#   DebTest.sh BUILD VERSION SAMPLE EXPECTED_FILES
source "$(dirname "$0")/common.sh"
build=$1 version=$2 SAMPLE=$3 expected=$4
arch=$(dpkg --print-architecture)

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
packages=$(table_packages "$expected")
# The Python package (pure Python), the MIME type's and the thumbnailer's
# (data) are for every architecture.
architecture_all=" python3-rlfilter rlfilter-common rlfilter-thumbnailer "
deb_of() { if [[ $architecture_all == *" $1 "* ]]; then echo "$scratch/out/${1}_${version}_all.deb"; else echo "$scratch/out/${1}_${version}_$arch.deb"; fi; }
diff -u <(for package in $packages; do basename "$(deb_of "$package")"; done | LC_ALL=C sort) \
    <(cd "$scratch/out" && ls -- *.deb | LC_ALL=C sort) >&2 ||
    fail "cpack made other packages than the table names (- missing, + unexpected)"

soname=$(readelf -d "$build/lib/librlimage.so" | sed -nE 's/.*\(SONAME\).*\[(.*)\]/\1/p')
[[ $soname == librlimage.so.* ]] || fail "librlimage's soname is '$soname'"
major=${soname##*.so.}
library=librlimage$major
grep -qx "$library" <<<"$packages" || fail "no package $library for $soname among: ${packages//$'\n'/ }"

# Each package: what dpkg would install is its lines of the table (a folder
# as a whole), and unpacked, all together, the whole table.
mkdir "$scratch/root"
: >"$scratch/contents"
for package in $packages; do
    deb=$(deb_of "$package")
    dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort \
        >"$scratch/$package.contents"
    cat "$scratch/$package.contents" >>"$scratch/contents"
    folders=$(table_paths "$expected" "$package" | grep '/$' || true)
    diff -u <(table_paths "$expected" "$package" | grep -v '/$' | LC_ALL=C sort) \
        <(awk -v skip="$folders" 'BEGIN { n = split(skip, f, "\n") }
                                  { for (i = 1; i <= n; i++) if (index($0, f[i]) == 1) next; print }' \
            "$scratch/$package.contents") >&2 ||
        fail "$package holds other files than the table gives it (- missing, + unexpected)"
    for folder in $folders; do
        grep -q "^$folder" "$scratch/$package.contents" || fail "$package lacks $folder"
    done
    dpkg-deb -x "$deb" "$scratch/root"
    zcat "$scratch/root/usr/share/doc/$package/changelog.gz" | head -n 1 | grep -q "^rlfilter ($version) " ||
        fail "$package: the changelog's latest entry is not $version"
done
diff -u <(list_tree "$scratch/root/usr") <(LC_ALL=C sort "$scratch/contents") >&2 ||
    fail "dpkg-deb --contents and the unpacked tree differ"
[ -z "$(find "$scratch/root" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "files outside /usr"
check_tree "$scratch/root/usr" "$expected" "$build"
while read -r binary; do
    file -L "$binary" | grep -q ', stripped' || fail "$binary is not stripped"
done < <(find "$scratch/root/usr/bin" "$scratch/root/usr/lib" -type f \( -perm -u+x -o -name '*.so*' \))

# Dependencies: the library's from what it links, with versions; the
# program's on the library as its shlibs entry gives it; the headers' on the
# very same build of the library.
depends_on() {
    local package=$1 pattern=$2 depends
    depends=$(dpkg-deb --field "$(deb_of "$package")" Depends)
    [[ $depends =~ (^|, )$pattern(,|$) ]] || fail "$package: Depends lacks $pattern: $depends"
}
version_re=${version//./\\.}
for dependency in libc6 libspng0 libtiff6 'libstdc\+\+6'; do
    depends_on "$library" "$dependency \(>= [^)]+\)"
done
program=$(awk '!/^#/ && $2 == "bin/filterhost" { print $1 }' "$expected")
depends_on "$program" "$library \(>= $version_re\)"
depends_on "$program" "libc6 \(>= [^)]+\)"
depends_on librlimage-dev "$library \(= $version_re\)"
depends_on python3-rlfilter "$library \(>= $version_re\)"
depends_on python3-rlfilter "python3-numpy"
for package in $architecture_all; do
    [ "$(dpkg-deb --field "$(deb_of "$package")" Architecture)" = all ] || fail "$package is not Architecture: all"
done
# filterhost and what the desktop's pieces share: the MIME type, from one package.
depends_on "$program" "rlfilter-common \(>= $version_re\)"
depends_on rlfilter-pixbuf-loader "rlfilter-common \(>= $version_re\)"
depends_on rlfilter-thumbnailer "rlfilter \(>= $version_re\)"
depends_on rlfilter-thumbnailer "rlfilter-common \(>= $version_re\)"
# The loaders: on the library, and on their toolkit from what they link.
for package in rlfilter-pixbuf-loader qt5-image-formats-plugin-rlfilter qt6-image-formats-plugin-rlfilter; do
    depends_on "$package" "$library \(>= $version_re\)"
    depends_on "$package" "libc6 \(>= [^)]+\)"
done
depends_on rlfilter-pixbuf-loader "libgdk-pixbuf-2\.0-0 \(>= [^)]+\)"
depends_on qt5-image-formats-plugin-rlfilter "libqt5gui5 \(>= [^)]+\)( \| [^,]+)?"
depends_on qt6-image-formats-plugin-rlfilter "libqt6gui6 \(>= [^)]+\)"
# A server's command line pulls in no GTK, GdkPixbuf or Qt.
for package in "$program" "$library" rlfilter-common; do
    depends=$(dpkg-deb --field "$(deb_of "$package")" Depends)
    ! grep -qiE 'gtk|pixbuf|glib|qt' <<<"$depends" || fail "$package depends on a desktop toolkit: $depends"
done
# Each loader finds the package's librlimage through its RUNPATH, back to usr/lib.
for module in $(table_paths "$expected" | grep -E '^lib/.*(loaders|imageformats)/.*\.so$'); do
    runpath=$(readelf -d "$scratch/root/usr/$module" | sed -nE 's/.*\(RUNPATH\).*\[(.*)\]/\1/p')
    [ "$(realpath -m "$scratch/root/usr/$(dirname "$module")/${runpath#\$ORIGIN/}")" = "$scratch/root/usr/lib" ] ||
        fail "$module: RUNPATH $runpath does not lead to usr/lib"
done
# The GdkPixbuf module's package fires libgdk-pixbuf's trigger on its folder once configured.
pixbuf_dir=/usr/$(dirname "$(table_paths "$expected" rlfilter-pixbuf-loader | grep '\.so$')")
dpkg-deb --ctrl-tarfile "$(deb_of rlfilter-pixbuf-loader)" | tar -xO ./postinst 2>/dev/null |
    grep -qxF "    dpkg-trigger --no-await $pixbuf_dir" || fail "rlfilter-pixbuf-loader's postinst does not trigger $pixbuf_dir"

dpkg-deb --ctrl-tarfile "$(deb_of "$library")" | tar -xO ./shlibs >"$scratch/shlibs" 2>/dev/null ||
    fail "$library has no shlibs control file"
[ "$(cat "$scratch/shlibs")" = "librlimage $major $library (>= $version)" ] ||
    fail "$library's shlibs says: $(cat "$scratch/shlibs")"

# lintian: no error, and no warning but these two, which come with the
# layout: CPack itself writes ldconfig calls into the library package's
# maintainer scripts (its trigger does the work), and the .pc file sits in
# /usr/lib/pkgconfig because the packages keep cmake --install's lib/ rather
# than the multiarch folder.
(cd "$scratch/out" && lintian --fail-on error -- *.deb) >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }
! grep -E '^E:' "$scratch/lintian.log" >&2 || fail "lintian reports errors"
! grep -E '^W:' "$scratch/lintian.log" |
    grep -vE "^W: $library: maintscript-calls-ldconfig \[(postinst|postrm)\]\$" |
    grep -vE '^W: librlimage-dev: pkg-config-unavailable-for-cross-compilation \[usr/lib/pkgconfig/rlimage.pc\]$' >&2 ||
    fail "lintian warns"

WORK=$scratch/work
mkdir "$WORK"
check_version "$version" "$scratch/root/usr/bin/filterhost"
check_round_trip "$scratch/root/usr/bin/filterhost"
# python3-rlfilter as unpacked: Debian's python3 imports all three modules
# from /usr/lib/python3/dist-packages, and the package loads the unpacked
# librlimage (two folders above itself), not one from the system.
if /usr/bin/python3 -c "import numpy" 2>/dev/null; then
    out=$(cd "$WORK" && PYTHONPATH="$scratch/root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import os, rlfilter, rlfilter.pillow, rlfilter.dask, rlfilter._capi as capi
image = rlfilter.open("a.rl")
print(os.path.realpath(capi.library()._name), image.type, image.width, image.height)
') || fail "the unpacked Python package failed"
    [ "$out" = "$(realpath "$scratch/root/usr/lib/librlimage.so.1") rl 360 240" ] || fail "the Python package said: $out"
fi
echo "packages $(cd "$scratch/out" && echo *.deb): ok"
