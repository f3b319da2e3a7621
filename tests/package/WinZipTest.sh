#!/usr/bin/env bash
# The Windows zip, made as ./dev package win32 makes it: one folder of exactly
# the listed files, unpacked outside the build tree and run from there under
# wine (info and conversions); every binary with its version resource,
# importing nothing but Windows' own DLLs and each other; the filter's
# boundary as the build's own test checks it.
#   WinZipTest.sh BUILD VERSION SAMPLE EMULATOR VERSION_INFO CHECK_BOUNDARY OBJDUMP
source "$(dirname "$0")/common.sh"
build=$1 version=$2 sample=$3 emulator=$4 version_info=$5 check_boundary=$6 objdump=$7
hostdir=$(cd "$(dirname "$0")/../../host" && pwd)
binaries=(rlfilter.dll hostkernel.dll hostfax.dll filterhost.exe)

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
name=rlfilter-$version-win32
zip=$scratch/out/$name.zip
[ -f "$zip" ] || fail "no $name.zip; made: $(ls "$scratch/out")"

expected=$( (printf '%s\n' "${binaries[@]}" LICENSE.txt README.txt drawing.pbm
             for header in "$hostdir"/*.h; do echo "include/host/$(basename "$header")"; done) |
           sed "s|^|$name/|" | LC_ALL=C sort)
got=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
diff -u <(echo "$expected") <(echo "$got") >&2 || fail "$name.zip holds other files (- missing, + unexpected)"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $name.zip"
dir=$scratch/unpacked/$name
cmp "$sample" "$dir/drawing.pbm" || fail "the zip's drawing.pbm is not the sample"
grep -q $'^rlfilter '"$version"$' for 32-bit Windows\r$' "$dir/README.txt" || fail "README.txt: no CRLF title of $version"
cmp <(tr -d '\r' <"$dir/LICENSE.txt") "$hostdir/../LICENSE" || fail "LICENSE.txt is not the licence"

for binary in "${binaries[@]}"; do
    imports=$("$objdump" -p "$dir/$binary" | sed -n 's/.*DLL Name: //p')
    for import in $imports; do
        case $import in
            KERNEL32.dll | msvcrt.dll | SHELL32.dll | hostkernel.dll | hostfax.dll) ;;
            *) fail "$binary imports $import, which the zip does not carry" ;;
        esac
    done
done
cmake -DFILTER="$dir/rlfilter.dll" -DWINDOWS=1 -DOBJDUMP="$objdump" -P "$check_boundary" >/dev/null ||
    fail "the zip's rlfilter.dll fails the boundary check"

info=$(cd "$dir" && "$emulator" "$version_info" "${binaries[@]}" | tr -d '\r') || fail "version_info failed: $info"
for binary in "${binaries[@]}"; do
    for want in "fixed=$version.0" "FileVersion=$version" "ProductVersion=$version" "ProductName=rlfilter" \
                "OriginalFilename=$binary" "LegalCopyright=Copyright (c) "; do
        grep -qF "$binary: $want" <<<"$info" || fail "$binary: no $want in its version resource:"$'\n'"$info"
    done
    grep -qE "^$binary: FileDescription=[a-z].{10,}" <<<"$info" || fail "$binary: no FileDescription"
done

# From the unpacked folder, as a user runs it.
WORK=$scratch/work SAMPLE=$dir/drawing.pbm
mkdir "$WORK"
check_version "$version" "$emulator" "$dir/filterhost.exe"
check_round_trip "$emulator" "$dir/filterhost.exe"
echo "zip $name.zip: ok"
