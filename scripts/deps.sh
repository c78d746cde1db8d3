# Sourced by start.sh, test.sh and bench.sh: installs the Debian 12 packages
# that are missing (as root, or through sudo) and does nothing when all are there.
sealday_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "sealday: these packages are missing and installing them needs root: ${missing[*]}" >&2
            return 1
        fi
    fi
    echo "sealday: installing ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Makes the locales named (as ja_JP.UTF-8) that the machine lacks: the tests
# run as on Japanese and other desktops. Needs Debian's locales package.
sealday_make_locales() {
    local missing=()
    local name
    for name in "$@"; do
        # locale -a spells UTF-8 as utf8.
        locale -a 2>/dev/null | grep -qx "${name%.UTF-8}.utf8" || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "sealday: making the locales ${missing[*]}" >&2
    for name in "${missing[@]}"; do
        "${sudo[@]}" sed -i "s/^# *\($name UTF-8\)\$/\1/" /etc/locale.gen
        grep -qx "$name UTF-8" /etc/locale.gen || echo "$name UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    done
    "${sudo[@]}" locale-gen >/dev/null
}
SEALDAY_TEST_LOCALES=(ja_JP.UTF-8 en_US.UTF-8 zh_CN.UTF-8 ko_KR.UTF-8)

# What building and running needs; the tests add GoogleTest.
SEALDAY_BUILD_PACKAGES=(g++ cmake ninja-build qt6-base-dev libgl-dev libfontconfig-dev libicu-dev qt6-translations-l10n libcsv-dev libzip-dev libqpdf-dev libpoppler-qt6-dev libssl-dev libp11-dev fonts-ipafont-gothic fonts-ipafont-mincho fonts-noto-cjk)
SEALDAY_TEST_PACKAGES=(locales libgtest-dev desktop-file-utils appstream dpkg-dev file lintian python3 poppler-utils qpdf libnss3-tools ghostscript mupdf-tools python3-reportlab libreoffice-writer-nogui libreoffice-calc-nogui python3-openpyxl python3-docx python3-pil fonts-crosextra-carlito softhsm2 opensc faketime)
# What the Windows build (scripts/windows.sh) adds: the cross compiler and
# Debian's zlib for it, the assembler libjpeg-turbo's fast paths need,
# Poppler's character maps, Authenticode signing, the
# tools that fetch and unpack Debian's sources, Wine to run the tests, NSIS
# for the installer, and the Linux Qt whose host tools the cross build uses.
SEALDAY_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev nasm poppler-data osslsigncode openssl wine wine64 xclip nsis dpkg-dev xz-utils zip unzip qt6-base-dev qt6-base-dev-tools qt6-translations-l10n googletest fonts-ipafont-gothic fonts-ipafont-mincho xvfb xdotool imagemagick openbox wmctrl x11-utils)
