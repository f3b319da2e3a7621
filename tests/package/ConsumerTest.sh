#!/usr/bin/env bash
# librlimage as a program's build uses it: installed into a scratch prefix,
# which is then moved, a small C program (C99, pedantic, no warnings) built
# against the installed header and library twice, once with pkg-config and
# once by a CMake project through find_package(rlimage). Each links and runs
# with no library path set: the library and the filter it finds beside
# itself come from the prefix, and the program's copy of the sample, in the
# format, holds the sample's size and, read back by the installed
# filterhost, its pixels.
#   ConsumerTest.sh BUILD VERSION SAMPLE SOURCE_DIR C_COMPILER GENERATOR
source "$(dirname "$0")/common.sh"
build=$1 VERSION=$2 SAMPLE=$3 source=$4 cc=$5 generator=$6

cmake --install "$build" --prefix "$scratch/first" >/dev/null || fail "cmake --install failed"
mv "$scratch/first" "$scratch/prefix"
prefix=$scratch/prefix
WORK=$scratch/work LIBDIR=$prefix/lib FILTER=$prefix/lib/rlfilter/librlfilter.so
FILTERHOST=("$prefix/bin/filterhost")
mkdir "$WORK"

# pkg-config, the prefix's own .pc first.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion rlimage)" = "$VERSION" ] || fail "pkg-config: rlimage $(pkg-config --modversion rlimage)"
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags rlimage) "$source/consumer.c" \
    -o "$scratch/pkg-config" $(pkg-config --libs rlimage) -Wl,-rpath,"$(pkg-config --variable=libdir rlimage)" ||
    fail "pkg-config: cannot build against the installed library"
NAME=pkg-config check_consumer "$scratch/pkg-config"
unset PKG_CONFIG_PATH

# CMake: find_package with the prefix on the search path, nowhere else.
cmake -S "$source" -B "$scratch/cmake" -G "$generator" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS="-std=c99 -pedantic -Wall -Wextra -Werror" \
    >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log" >&2; fail "find_package(rlimage) failed"; }
cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 ||
    { cat "$scratch/cmake.log" >&2; fail "CMake: cannot build against the installed library"; }
NAME=cmake check_consumer "$scratch/cmake/consumer"
# The package promises its own major only.
next=$((${VERSION%%.*} + 1))
if cmake -S "$source" -B "$scratch/cmake-next" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_PREFIX_PATH="$prefix" -DRLIMAGE_WANT=$next >"$scratch/next.log" 2>&1; then
    fail "find_package(rlimage $next) accepted version $VERSION"
fi
grep -q "compatible with requested version \"$next\"" "$scratch/next.log" ||
    { cat "$scratch/next.log" >&2; fail "find_package(rlimage $next) failed for another reason"; }
echo "programs built with pkg-config and find_package against the installed librlimage: ok"
