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

# What building and running needs; the tests add GoogleTest.
SEALDAY_BUILD_PACKAGES=(g++ cmake ninja-build qt6-base-dev libgl-dev libfontconfig-dev libicu-dev qt6-translations-l10n libcsv-dev libqpdf-dev libpoppler-qt6-dev fonts-ipafont-gothic fonts-ipafont-mincho fonts-noto-cjk)
SEALDAY_TEST_PACKAGES=(libgtest-dev desktop-file-utils appstream dpkg-dev file lintian python3 poppler-utils qpdf libnss3-tools)
# What the Windows build (scripts/windows.sh) adds: the cross compiler, the
# tools that fetch and unpack Debian's sources, Wine to run the tests, NSIS
# for the installer, and the Linux Qt whose host tools the cross build uses.
SEALDAY_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xclip nsis dpkg-dev xz-utils zip unzip qt6-base-dev qt6-base-dev-tools qt6-translations-l10n googletest fonts-ipafont-gothic fonts-ipafont-mincho xvfb xdotool imagemagick openbox wmctrl x11-utils)
