#!/usr/bin/env bash
# Builds SEALDAY for 64-bit Windows on Debian 12 and tests it under Wine:
# installs what it needs, builds Qt and the other libraries from Debian's own
# source packages once into a cache outside the checkout, then builds
# sealday.exe and the tests, runs the tests under Wine, and makes the portable
# zip and the installer. Prints the paths of what it made.
#
#   scripts/windows.sh              everything
#   scripts/windows.sh toolchain    only the cached Qt and libraries
#   scripts/windows.sh package      build and package, without the tests
#
# SEALDAY_WINDOWS_CACHE (default ~/.cache/sealday-windows) holds the sources
# and the built libraries; a first run builds Qt (50 minutes on two busy
# cores) and the PDF libraries (9 minutes), later runs reuse them while their
# recipes are unchanged. SEALDAY_WINDOWS_BUILD (default build/windows) is the
# Windows build and where the packages go, SEALDAY_LINUX_BUILD (default
# build/default) the Linux build whose pdf_tests the Windows tests use.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/deps.sh

stage=${1:-all}
cache=${SEALDAY_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sealday-windows}
jobs=$(nproc)
toolchain=$root/cmake/mingw-w64.cmake

sealday_install_packages "${SEALDAY_WINDOWS_PACKAGES[@]}"

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev | sed 's/[+-].*//')
# What Qt is built with: Debian's host tools, no D-Bus, SQL, network or
# printing, no tablets (Debian's tarball lacks wintab.h), OpenGL loaded at run
# time (the Windows plugin needs it), no ICU, no Vulkan (its host headers would
# leak in), and Qt's own copies of the
# image, font and regular-expression libraries.
qt_options=(-DCMAKE_BUILD_TYPE=Release
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON -DFEATURE_icu=OFF -DFEATURE_freetype=ON -DFEATURE_vulkan=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF)
# The cache is named by what built it: other options or another toolchain
# file build a fresh one beside the old.
recipe_hash=$(printf '%s\n' "${qt_options[@]}" | cat - "$toolchain" | sha256sum | cut -c1-10)
prefix=$cache/qt-$qt_version-mingw64-$recipe_hash
mkdir -p "$cache"

seconds() { date +%s; }

# Debian's source packages, fetched with a deb-src list of our own and its own
# package lists, so the machine's lists and sources stay as they are.
fetch_sources() {
    local apt=$cache/apt
    if [ ! -f "$apt/sources.list" ]; then
        mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
        awk '/^Types:/ {print "Types: deb-src"; next} {print}' /etc/apt/sources.list.d/debian.sources >"$apt/sources.list.new"
        mv "$apt/sources.list.new" "$apt/debian-src.sources"
        touch "$apt/sources.list"
    fi
    local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
    local missing=()
    local pkg
    for pkg in "$@"; do
        have_sources "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get "${opts[@]}" update -qq
    mkdir -p "$cache/src"
    (cd "$cache/src" && apt-get "${opts[@]}" source --download-only "${missing[@]}" >/dev/null 2>&1) && return 0
    # A mirror may list a security update it does not carry yet: then the
    # newest version that it does carry.
    local version
    for pkg in "${missing[@]}"; do
        for version in $(apt-cache "${opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV); do
            have_sources "$pkg" && break
            (cd "$cache/src" && apt-get "${opts[@]}" source --download-only "$pkg=$version" >/dev/null 2>&1) || true
        done
        have_sources "$pkg" || { echo "windows: cannot fetch the sources of $pkg" >&2; return 1; }
    done
}

# Whether a source package's description and every file it lists are here
# (a fetch that stopped half-way leaves some out).
have_sources() {
    local dsc
    dsc=$(ls "$cache/src/${1}_"*.dsc 2>/dev/null | sort -V | tail -n1)
    [ -n "$dsc" ] || return 1
    local file
    for file in $(awk '/^Files:/ {files = 1; next} /^[^ ]/ {files = 0} files && NF == 3 {print $3}' "$dsc"); do
        [ -f "$cache/src/$file" ] || return 1
    done
}

# Unpacks a source package's original tarball into $cache/src/<name> once.
unpack() {
    local pkg=$1 dir=$cache/src/$1
    if [ ! -d "$dir" ]; then
        local tarball
        tarball=$(ls "$cache/src/${pkg}_"*.orig.tar.* | head -n1)
        mkdir -p "$dir.new"
        tar -xf "$tarball" -C "$dir.new" --strip-components=1
        mv "$dir.new" "$dir"
    fi
    echo "$dir"
}

build_qt() {
    [ -f "$prefix/.complete" ] && return 0
    local started
    started=$(seconds)
    echo "windows: building Qt $qt_version for Windows into $prefix (about 20 minutes the first time)" >&2
    fetch_sources qt6-base libcsv
    local base
    base=$(unpack qt6-base)
    rm -rf "$cache/build-qtbase" "$prefix"
    cmake -S "$base" -B "$cache/build-qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}" \
        >"$cache/qtbase-configure.log"
    cmake --build "$cache/build-qtbase" --parallel "$jobs" >"$cache/qtbase-build.log"
    cmake --install "$cache/build-qtbase" >/dev/null
    build_libcsv
    build_gtest
    rm -rf "$cache/build-qtbase"
    touch "$prefix/.complete"
    echo "windows: Qt and libraries built in $(($(seconds) - started)) s" >&2
}

# libcsv is one C file; built as a static library with a CMake package of our
# own naming, so the project finds it as on Linux.
build_libcsv() {
    local src
    src=$(unpack libcsv)
    local out=$cache/build-libcsv
    rm -rf "$out" && mkdir -p "$out"
    x86_64-w64-mingw32-gcc-posix -O2 -c "$src/libcsv.c" -I"$src" -o "$out/libcsv.o"
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libcsv.a" "$out/libcsv.o"
    cp "$src/csv.h" "$prefix/include/csv.h"
    rm -rf "$out"
}

# GoogleTest from Debian's googletest package (its sources are in /usr/src).
build_gtest() {
    cmake -S /usr/src/googletest -B "$cache/build-gtest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON >"$cache/gtest-configure.log"
    cmake --build "$cache/build-gtest" --parallel "$jobs" >"$cache/gtest-build.log"
    cmake --install "$cache/build-gtest" >/dev/null
    rm -rf "$cache/build-gtest"
}

build_qt
. scripts/windows-pdf-libs.sh
build_pdf_libraries
build_office_libraries
[ "$stage" = toolchain ] && { echo "$prefix"; echo "$pdf_prefix"; exit 0; }

build=${SEALDAY_WINDOWS_BUILD:-$root/build/windows}
linux=${SEALDAY_LINUX_BUILD:-$root/build/default}
export SEALDAY_WINDOWS_QT=$prefix SEALDAY_WINDOWS_PDF=$pdf_prefix

echo "== windows build"
started=$(seconds)
host_args=()
if [ "$stage" != package ]; then
    # The Linux build's pdf_tests makes the other programs' PDFs for the PDF
    # tests under Wine and checks what they wrote.
    sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" "${SEALDAY_TEST_PACKAGES[@]}"
    cmake --preset default -B "$linux" >/dev/null
    cmake --build "$linux" --target pdf_tests sealday
    host_args=(-DSEALDAY_HOST_PDF_TESTS="$linux/tests/pdf_tests" -DSEALDAY_HOST_SEALDAY="$linux/src/app/sealday")
fi
cmake --preset windows -B "$build" -DSEALDAY_TESTS=ON "${host_args[@]}" >/dev/null
cmake --build "$build"
echo "windows: sealday.exe and the tests built in $(($(seconds) - started)) s" >&2

if [ "$stage" != package ]; then
    echo "== windows tests (under Wine)"
    "$build/wine-run" cmd /c exit 0 # makes the tests' Wine prefix once, before they start in parallel
    # A test program under Wine on a loaded machine has been seen to hang
    # after its tests had passed (about one run in five, never the same
    # test): a run that times out is run once more.
    ctest --test-dir "$build" --output-on-failure --timeout 300 -j2 --repeat after-timeout:2
fi

echo "== windows packages"
packages=$(packaging/windows/package.sh "$build" "$build")
echo "$build/bin/sealday.exe"
echo "$build/bin/sealday.com"
echo "$packages"
