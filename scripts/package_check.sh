#!/usr/bin/env bash
# Checks what a desktop gets from SEALDAY: the desktop entry and AppStream
# metadata validate, and the Debian package builds with the expected files and
# dependencies (and, where lintian is installed, without errors).
#   scripts/package_check.sh BUILD_DIR
set -euo pipefail
build=$1
app_id=example.sealday.Sealday

desktop-file-validate packaging/$app_id.desktop
appstreamcli validate --no-net --pedantic "$build/packaging/$app_id.metainfo.xml" >/dev/null ||
    appstreamcli validate --no-net "$build/packaging/$app_id.metainfo.xml"

rm -f "$build"/sealday_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/sealday_*_amd64.deb)
version=$(sed -n 's/^project(sealday VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(basename "$deb")" = "sealday_${version}_amd64.deb" ] || { echo "package_check: unexpected name $deb" >&2; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$(printf '%s\n' ./usr/bin/sealday ./usr/lib/sealday/plugins/libsealday-pdf.so ./usr/lib/sealday/plugins/libsealday-window.so ./usr/lib/sealday/plugins/sealday-token ./usr/share/doc/sealday/changelog.gz ./usr/share/doc/sealday/copyright ./usr/share/man/man1/sealday.1.gz \
    ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/sealday.svg \
    ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/sealday.png | sort)
if [ "$files" != "$expected" ]; then
    echo "package_check: the package holds" >&2
    echo "$files" >&2
    exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
for need in fonts-ipafont-gothic fonts-ipafont-mincho fonts-noto-cjk libqt6widgets6 libicu72 libcsv3 libc6 libqpdf29 libpoppler-qt6-3 libzip4; do
    case "$depends" in *"$need"*) ;; *) echo "package_check: Depends lacks $need: $depends" >&2; exit 1 ;; esac
done
# The installed program finds its modules: it stamps a PDF (a seal of its own
# making) ...
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
env -u SEALDAY_PDF_MODULE QT_QPA_PLATFORM=offscreen "$unpacked/usr/bin/sealday" -o "$unpacked/page.pdf"
env -u SEALDAY_PDF_MODULE QT_QPA_PLATFORM=offscreen "$unpacked/usr/bin/sealday" --stamp-pdf "$unpacked/page.pdf" \
    --diameter 10 --at centre -o "$unpacked/stamped.pdf" ||
    { echo "package_check: the installed program cannot stamp a PDF" >&2; exit 1; }
# ... and its token worker: a module that is not there is refused by the worker.
said=$(echo 0000 | env -u SEALDAY_PDF_MODULE -u SEALDAY_TOKEN_WORKER QT_QPA_PLATFORM=offscreen "$unpacked/usr/bin/sealday" \
    --stamp-pdf "$unpacked/page.pdf" --sign pkcs11:/nonexistent/module.so -o "$unpacked/token.pdf" 2>&1 || true)
case "$said" in
*"/nonexistent/module.so を読み込めません"*) ;;
*) echo "package_check: the installed program cannot start its token worker: $said" >&2; exit 1 ;;
esac
# ... and its window's module: the window opens and stays open.
mkdir "$unpacked/home"
env -u SEALDAY_WINDOW_MODULE HOME="$unpacked/home" XDG_CONFIG_HOME="$unpacked/home/.config" \
    "$unpacked/usr/bin/sealday" -platform offscreen 2>"$unpacked/window.err" &
window=$!
sleep 3
if ! kill "$window" 2>/dev/null; then
    echo "package_check: the installed program's window did not stay open: $(cat "$unpacked/window.err")" >&2
    exit 1
fi
wait "$window" 2>/dev/null || true
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" 2>/dev/null
fi
echo "package_check: $(basename "$deb"), $(echo "$files" | wc -l) files, Depends: $depends"
