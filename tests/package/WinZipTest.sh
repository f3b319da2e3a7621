#!/usr/bin/env bash
# The Windows zip, made as ./dev package win32|win64 makes it: one folder of exactly
# the listed files, unpacked outside the build tree and run from there under
# wine (info and conversions); every binary with its version resource,
# importing nothing but Windows' own DLLs and each other; the filter's
# boundary as the build's own test checks it; rlimage.dll exporting exactly
# the functions of rlimage.h, and a C program built against the zip's
# header and import library (with pkg-config, and with CMake's
# find_package) running beside the DLLs; register.cmd run from the unpacked
# folder registers its WIC codec (rlfilterwic.dll, the one whose path the
# registry then holds) and unregister.cmd removes it.
#   WinZipTest.sh BUILD VERSION SAMPLE EMULATOR VERSION_INFO CHECK_BOUNDARY OBJDUMP
#                 CONSUMER_SOURCE C_COMPILER RLIMAGE_HEADER WINDOWS TOOLCHAIN
#   WINDOWS: win32 or win64; TOOLCHAIN: the build's CMake toolchain file.
source "$(dirname "$0")/common.sh"
build=$1 version=$2 sample=$3 emulator=$4 version_info=$5 check_boundary=$6 objdump=$7
consumer=$8 cc=$9 rlimage_header=${10} windows=${11} toolchain=${12}
hostdir=$(cd "$(dirname "$0")/../../host" && pwd)
binaries=(rlfilter.dll hostkernel.dll hostfax.dll rlimage.dll filterhost.exe rlfilterwic.dll)
# What developers build against: the header, the import library, pkg-config's and CMake's files.
developer_files=(include/rlimage.h lib/librlimage.dll.a lib/pkgconfig/rlimage.pc
                 lib/cmake/rlimage/rlimageConfig.cmake lib/cmake/rlimage/rlimageConfigVersion.cmake
                 lib/cmake/rlimage/rlimageTargets.cmake lib/cmake/rlimage/rlimageTargets-relwithdebinfo.cmake)

cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
name=rlfilter-$version-$windows
zip=$scratch/out/$name.zip
[ -f "$zip" ] || fail "no $name.zip; made: $(ls "$scratch/out")"

expected=$( (printf '%s\n' "${binaries[@]}" "${developer_files[@]}" LICENSE.txt README.txt drawing.pbm register.cmd unregister.cmd
             for header in "$hostdir"/*.h; do echo "include/host/$(basename "$header")"; done) |
           sed "s|^|$name/|" | LC_ALL=C sort)
got=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
diff -u <(echo "$expected") <(echo "$got") >&2 || fail "$name.zip holds other files (- missing, + unexpected)"

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $name.zip"
dir=$scratch/unpacked/$name
cmp "$sample" "$dir/drawing.pbm" || fail "the zip's drawing.pbm is not the sample"
grep -q $'^rlfilter '"$version for ${windows#win}"$'-bit Windows\r$' "$dir/README.txt" ||
    fail "README.txt: no CRLF title of $version for $windows"
cmp <(tr -d '\r' <"$dir/LICENSE.txt") "$hostdir/../LICENSE" || fail "LICENSE.txt is not the licence"

case $windows in win64) format=pei-x86-64 ;; *) format=pei-i386 ;; esac
for binary in "${binaries[@]}"; do
    "$objdump" -f "$dir/$binary" | grep -q "file format $format\$" || fail "$binary is not $format code"
    imports=$("$objdump" -p "$dir/$binary" | sed -n 's/.*DLL Name: //p')
    for import in $imports; do
        # Any case: the import libraries of the two widths spell some names differently.
        case ${import,,} in
            kernel32.dll | msvcrt.dll | shell32.dll | version.dll | hostkernel.dll | hostfax.dll | rlimage.dll) ;;
            # The codec's and rlimage.dll's: the registry, COM and WIC, all Windows' own.
            advapi32.dll | ole32.dll | oleaut32.dll | windowscodecs.dll) ;;
            *) fail "$binary imports $import, which the zip does not carry" ;;
        esac
    done
done
cmake -DFILTER="$dir/rlfilter.dll" -DWINDOWS=1 -DOBJDUMP="$objdump" -P "$check_boundary" >/dev/null ||
    fail "the zip's rlfilter.dll fails the boundary check"

# rlimage.dll: exactly what the header declares leaves it, by name.
exports=$("$objdump" -p "$dir/rlimage.dll" |
          sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -nE 's/^\s*\[ *[0-9]+\] (.*)/\1/p' | LC_ALL=C sort)
declared=$(sed -nE 's/^RLIMAGE_API [^(]*[ *](rlimage_[a-z0-9_]+)\(.*/\1/p' "$rlimage_header" | LC_ALL=C sort)
[ "$(wc -l <<<"$declared")" -ge 10 ] || fail "read too few declarations from $rlimage_header"
diff -u <(echo "$declared") <(echo "$exports") >&2 ||
    fail "rlimage.dll's exports differ from what rlimage.h declares (- not exported, + not declared)"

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

# A program of a developer's, built against the zip and put beside its DLLs.
VERSION=$version LIBDIR=$dir FILTER=$dir/rlfilter.dll FILTERHOST=("$emulator" "$dir/filterhost.exe")
export PKG_CONFIG_PATH=$dir/lib/pkgconfig PKG_CONFIG_LIBDIR=
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags rlimage) "$consumer/consumer.c" \
    -o "$dir/consumer-pkg-config.exe" $(pkg-config --libs rlimage) || fail "pkg-config: cannot build against the zip"
NAME=pkg-config check_consumer "$emulator" "$dir/consumer-pkg-config.exe"
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
cmake -S "$consumer" -B "$scratch/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Drlimage_DIR="$dir/lib/cmake/rlimage" \
    -DCMAKE_C_FLAGS="-std=c99 -pedantic -Wall -Wextra -Werror" >"$scratch/cmake.log" 2>&1 &&
    cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 ||
    { cat "$scratch/cmake.log" >&2; fail "CMake: cannot build against the zip"; }
cp "$scratch/cmake/consumer.exe" "$dir/consumer-cmake.exe"
NAME=cmake check_consumer "$emulator" "$dir/consumer-cmake.exe"
# The codec, registered and unregistered by the zip's scripts, in this
# build's prefix (left as it was found).
decoder='HKCR\CLSID\{87E6DE0E-D26C-4953-88E8-526392E3F50A}\InprocServer32'
cmds=$("$emulator" winepath -w "$dir" | tr -d '\r')
for script in register.cmd unregister.cmd; do
    grep -q $'regsvr32.exe"\r$' "$dir/$script" || fail "$script: no CRLF lines naming regsvr32 by its path"
done
(cd "$dir" && "$emulator" cmd /c "$cmds\\register.cmd" </dev/null >/dev/null 2>&1) || fail "register.cmd failed"
# The registry view of the codec's width (wine's reg.exe is 32-bit).
view=/reg:${windows#win}
server=$("$emulator" reg query "$decoder" $view 2>/dev/null | tr -d '\r')
grep -qiF "$cmds\\rlfilterwic.dll" <<<"$server" || fail "register.cmd did not register the zip's codec: $server"
(cd "$dir" && "$emulator" cmd /c "$cmds\\unregister.cmd" </dev/null >/dev/null 2>&1) || fail "unregister.cmd failed"
if "$emulator" reg query "$decoder" $view </dev/null >/dev/null 2>&1; then fail "unregister.cmd left the codec registered"; fi
echo "zip $name.zip: ok"
