# Sourced by scripts/windows.sh: builds the PDF libraries for Windows from
# Debian's source packages (with Debian's patches applied), static, into a
# cache folder of their own next to Qt's, once. qpdf (with its own crypto),
# and Poppler with its Qt 6 frontend and what it renders with: libjpeg-turbo,
# libpng, FreeType, OpenJPEG and Little CMS; OpenSSL for signatures; zlib is
# Debian's mingw package. (libp11, for keys on PKCS#11 tokens, is not on the
# mirror as source: the Windows build signs with PKCS#12 files only.)
# The Japanese character maps come from Debian's poppler-data package (data,
# the same on every system). libzip, for office documents, goes into the same
# prefix under a mark of its own recipe, so that adding it rebuilds nothing else.
#
# Needs from windows.sh: $cache, $prefix (Qt), $toolchain, $jobs,
# fetch_sources and seconds.

pdf_packages=(qpdf libjpeg-turbo libpng1.6 freetype openjpeg2 lcms2 poppler openssl)
pdf_zlib=/usr/x86_64-w64-mingw32
pdf_cmake_options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
    -DZLIB_INCLUDE_DIR=$pdf_zlib/include -DZLIB_LIBRARY=$pdf_zlib/lib/libz.a)
pdf_jpeg_options=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON
    -DCMAKE_ASM_NASM_COMPILER=nasm)
pdf_png_options=(-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DSKIP_INSTALL_EXECUTABLES=ON)
pdf_freetype_options=(-DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON)
pdf_openjpeg_options=(-DBUILD_CODEC=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF -DBUILD_TESTING=OFF)
pdf_lcms_options=(--disable-shared --enable-static --without-jpeg --without-tiff --without-zlib)
# OpenSSL's libraries only, static, loading no engines or modules at run time.
pdf_openssl_options=(mingw64 no-shared no-module no-tests no-dso no-engine
    --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix)
# qpdf 11.3's rijndael.h uses uint32_t without its header, which mingw's
# headers do not bring in on the way.
pdf_qpdf_options=(-DBUILD_STATIC_LIBS=ON -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON
    -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF "-DCMAKE_CXX_FLAGS=-include cstdint")
# Static poppler: its export macros must not ask for a DLL, here and where it
# is used (src/pdf adds the same definitions on Windows).
pdf_poppler_defines="-DPOPPLER_QT6_STATIC_DEFINE -DPOPPLER_PRIVATE_STATIC_DEFINE -DOPJ_STATIC"
pdf_poppler_options=(-DENABLE_QT6=ON -DENABLE_QT5=OFF -DENABLE_CPP=OFF -DENABLE_GLIB=OFF
    -DENABLE_GOBJECT_INTROSPECTION=OFF -DENABLE_UTILS=OFF -DENABLE_BOOST=OFF -DENABLE_LIBCURL=OFF
    -DENABLE_LIBOPENJPEG=openjpeg2 -DENABLE_DCTDECODER=libjpeg -DENABLE_CMS=lcms2 -DENABLE_ZLIB=ON
    -DWITH_NSS3=OFF -DWITH_Cairo=OFF -DWITH_TIFF=OFF -DWITH_GLIB=OFF -DWITH_GTK=OFF -DENABLE_GPGME=OFF
    -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF
    -DBUILD_MANUAL_TESTS=OFF -DRUN_GPERF_IF_PRESENT=OFF -DENABLE_UNSTABLE_API_ABI_HEADERS=ON
    -DFONT_CONFIGURATION=win32 -DENABLE_RELOCATABLE=ON "-DCMAKE_CXX_FLAGS=$pdf_poppler_defines")

# Named by Qt's cache and by every option above: another recipe builds anew.
pdf_recipe_hash=$( { echo "$prefix"; printf '%s\n' "${pdf_packages[@]}" "${pdf_cmake_options[@]}" \
    "${pdf_jpeg_options[@]}" "${pdf_png_options[@]}" "${pdf_freetype_options[@]}" "${pdf_openjpeg_options[@]}" \
    "${pdf_lcms_options[@]}" "${pdf_qpdf_options[@]}" "${pdf_poppler_options[@]}" \
    "${pdf_openssl_options[@]}"; } | sha256sum | cut -c1-10)
pdf_prefix=$cache/pdf-$(basename "$prefix")-$pdf_recipe_hash

# The package's sources as Debian builds them: the original tarball with
# Debian's patches applied, once, into $cache/src/<name>-debian.
unpack_debian() {
    local pkg=$1 dir=$cache/src/$1-debian
    if [ ! -d "$dir" ]; then
        local dsc
        dsc=$(ls "$cache/src/${pkg}_"*.dsc | sort -V | tail -n1)
        rm -rf "$dir.new"
        dpkg-source --no-check -x "$dsc" "$dir.new" >/dev/null || { rm -rf "$dir.new"; return 1; }
        mv "$dir.new" "$dir"
    fi
    echo "$dir"
}

pdf_cmake() {
    local name=$1 src=$2
    shift 2
    local out=$cache/build-$name
    rm -rf "$out"
    cmake -S "$src" -B "$out" "${pdf_cmake_options[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_INSTALL_PREFIX="$pdf_prefix" -DCMAKE_PREFIX_PATH="$pdf_prefix;$prefix" \
        -DCMAKE_FIND_ROOT_PATH="$pdf_prefix;$prefix;$pdf_zlib" \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        "$@" >"$cache/$name-configure.log" 2>&1 ||
        { tail -n 30 "$cache/$name-configure.log" >&2; return 1; }
}

pdf_build() {
    local name=$1
    shift
    cmake --build "$cache/build-$name" --parallel "$jobs" "$@" >"$cache/$name-build.log" 2>&1 ||
        { grep -m 20 -B 2 -A 8 'error' "$cache/$name-build.log" >&2 || tail -n 40 "$cache/$name-build.log" >&2; return 1; }
}

pdf_cmake_library() {
    local name=$1 pkg=$2
    shift 2
    pdf_cmake "$name" "$(unpack_debian "$pkg")" "$@"
    pdf_build "$name"
    cmake --install "$cache/build-$name" >/dev/null
    rm -rf "$cache/build-$name"
}

build_lcms2() {
    local src out=$cache/build-lcms2
    src=$(unpack_debian lcms2)
    rm -rf "$out" && mkdir -p "$out"
    (cd "$out" && "$src/configure" --host=x86_64-w64-mingw32 --prefix="$pdf_prefix" \
        CC=x86_64-w64-mingw32-gcc-posix "${pdf_lcms_options[@]}" >"$cache/lcms2-configure.log" 2>&1 &&
        make -j"$jobs" -C src >"$cache/lcms2-build.log" 2>&1 &&
        make -C src install >/dev/null && make -C include install >/dev/null) ||
        { tail -n 30 "$cache/lcms2-configure.log" "$cache/lcms2-build.log" >&2; return 1; }
    rm -rf "$out"
}

build_openssl() {
    local src out=$cache/build-openssl
    src=$(unpack_debian openssl)
    rm -rf "$out" && mkdir -p "$out"
    (cd "$out" && "$src/Configure" "${pdf_openssl_options[@]}" --prefix="$pdf_prefix" --libdir=lib \
        >"$cache/openssl-configure.log" 2>&1 &&
        make -j"$jobs" build_libs >"$cache/openssl-build.log" 2>&1 &&
        make install_dev >/dev/null) ||
        { tail -n 30 "$cache/openssl-configure.log" "$cache/openssl-build.log" >&2; return 1; }
    rm -rf "$out"
}

# qpdf's library, headers and CMake package only: not its programs and tests.
build_qpdf() {
    pdf_cmake qpdf "$(unpack_debian qpdf)" "${pdf_qpdf_options[@]}" \
        -DZLIB_H_PATH=$pdf_zlib/include -DZLIB_LIB_PATH=$pdf_zlib/lib/libz.a \
        -DLIBJPEG_H_PATH="$pdf_prefix/include" -DLIBJPEG_LIB_PATH="$pdf_prefix/lib/libjpeg.a"
    pdf_build qpdf --target libqpdf
    # Its CMake package is in no component of its own.
    cmake --install "$cache/build-qpdf" --component dev >/dev/null
    cmake --install "$cache/build-qpdf" --component Unspecified >/dev/null
    rm -rf "$cache/build-qpdf"
}

# The character maps and CID tables for Japanese text in fonts a PDF does not
# embed; Poppler finds them in share\poppler beside the module.
install_poppler_data() {
    local src=/usr/share/poppler dest=$pdf_prefix/share/poppler
    rm -rf "$dest" && mkdir -p "$dest/cMap" "$dest/cidToUnicode"
    cp -r "$src/cMap/Adobe-Japan1" "$dest/cMap/"
    cp "$src/cidToUnicode/Adobe-Japan1" "$dest/cidToUnicode/"
    cp -r "$src/nameToUnicode" "$src/unicodeMap" "$dest/"
}

# Each library's licence as Debian states it, for the package's licences folder.
install_licences() {
    local pkg dest=$pdf_prefix/share/licences
    mkdir -p "$dest"
    for pkg in "${pdf_packages[@]}"; do
        cp "$cache/src/$pkg-debian/debian/copyright" "$dest/$pkg.txt"
    done
    cp /usr/share/doc/poppler-data/copyright "$dest/poppler-data.txt"
}

build_pdf_libraries() {
    [ -f "$pdf_prefix/.complete" ] && return 0
    local started
    started=$(seconds)
    echo "windows: building the PDF libraries for Windows into $pdf_prefix (about 30 minutes the first time)" >&2
    fetch_sources "${pdf_packages[@]}"
    rm -rf "$pdf_prefix"
    export PKG_CONFIG_LIBDIR=$pdf_prefix/lib/pkgconfig PKG_CONFIG_PATH=
    pdf_cmake_library libjpeg libjpeg-turbo "${pdf_jpeg_options[@]}"
    pdf_cmake_library libpng libpng1.6 "${pdf_png_options[@]}"
    pdf_cmake_library freetype freetype "${pdf_freetype_options[@]}"
    pdf_cmake_library openjpeg openjpeg2 "${pdf_openjpeg_options[@]}"
    build_lcms2
    build_qpdf
    pdf_cmake_library poppler poppler "${pdf_poppler_options[@]}" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    build_openssl
    install_poppler_data
    install_licences
    unset PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
    touch "$pdf_prefix/.complete"
    echo "windows: PDF libraries built in $(($(seconds) - started)) s" >&2
}

# libzip with zlib's deflate only: no encryption (protected office documents
# are refused before they reach it), no bzip2, xz or zstd, no programs.
office_libzip_options=(-DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF)
office_libzip_mark=$pdf_prefix/.libzip-$(printf '%s\n' "${office_libzip_options[@]}" | sha256sum | cut -c1-10)

build_office_libraries() {
    [ -f "$office_libzip_mark" ] && return 0
    local started
    started=$(seconds)
    echo "windows: building libzip for Windows into $pdf_prefix" >&2
    fetch_sources libzip
    pdf_cmake_library libzip libzip "${office_libzip_options[@]}"
    mkdir -p "$pdf_prefix/share/licences"
    cp "$cache/src/libzip-debian/debian/copyright" "$pdf_prefix/share/licences/libzip.txt"
    touch "$office_libzip_mark"
    echo "windows: libzip built in $(($(seconds) - started)) s" >&2
}
