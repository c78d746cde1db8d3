#!/usr/bin/env bash
# Makes the portable zip and the installer from a Windows build (after
# `cmake --build`): installs it into OUT/stage, strips it, signs every program
# and DLL when SEALDAY_SIGN_PFX is set (scripts/windows-sign.sh), and builds
# NSIS's uninstaller (uninstall.dat) and the installer, which holds it and
# uninstall.exe (uninstall.c) that runs it. Prints the zip and the installer.
#   packaging/windows/package.sh BUILD OUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$(sed -n 's/^project(sealday VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=sealday-$version-win64
stage=$out/stage/$name
. "$root/scripts/windows-sign.sh"

rm -rf "$out/stage"
cmake --install "$build" --prefix "$stage" >/dev/null
programs() { find "$stage" \( -name '*.exe' -o -name '*.com' -o -name '*.dll' \) | sort; }
# Symbols stay in the build for backtraces; the package goes without.
programs | xargs -d '\n' x86_64-w64-mingw32-strip --strip-unneeded
nsis_args=()
if sealday_signing_wanted; then
    mapfile -t binaries < <(programs)
    sealday_sign "${binaries[@]}"
    nsis_args=("-DSIGN_COMMAND=$root/scripts/windows-sign.sh")
else
    echo "windows: the program and the installer are unsigned (SEALDAY_SIGN_PFX and SEALDAY_SIGN_PASSWORD sign them)" >&2
fi

# The installer's file lists: every file to put in place and, for the
# uninstaller, every file and folder to take away again (deepest first).
(
    cd "$stage"
    find . -type d | sort | while read -r dir; do
        win=${dir#.}; win=${win#/}; win=${win//\//\\}
        echo "SetOutPath \"\$INSTDIR${win:+\\$win}\""
        # makensis runs here: the files' own paths keep their slashes.
        find "$dir" -maxdepth 1 -type f | sort | while read -r file; do
            echo "File \"\${STAGE}/${file#./}\""
        done
    done >"$out/install_files.nsh"
    { find . -type f | sort | sed 's#^\./##; s#/#\\#g; s#.*#Delete "$INSTDIR\\&"#'
      find . -mindepth 1 -type d | sort -r | sed 's#^\./##; s#/#\\#g; s#.*#RMDir "$INSTDIR\\&"#'; } >"$out/uninstall_files.nsh"
)
rm -f "$out/$name.zip" "$out/sealday-$version-setup.exe" "$out/uninstall.dat" "$out/uninstall.exe"
cp "$build/packaging/uninstall.exe" "$out/uninstall.exe"
x86_64-w64-mingw32-strip --strip-unneeded "$out/uninstall.exe"
if sealday_signing_wanted; then
    sealday_sign "$out/uninstall.exe"
fi
(cd "$out/stage" && zip -qrX "$out/$name.zip" "$name")

nsis=(makensis -V2 -INPUTCHARSET UTF8 "-DSTAGE=$stage" "-DLISTS=$out" "-DUNINSTALLER=$out/uninstall.dat" "${nsis_args[@]}")
# NSIS writes its uninstaller only while it builds an installer: a first run
# for the uninstaller alone, whose installer is thrown away.
"${nsis[@]}" -DUNINSTALLER_ONLY "-DOUTFILE=$out/uninstaller-only.exe" "$build/sealday.nsi" >/dev/null
rm -f "$out/uninstaller-only.exe"
"${nsis[@]}" "-DLAUNCHER=$out/uninstall.exe" "-DOUTFILE=$out/sealday-$version-setup.exe" "$build/sealday.nsi" >/dev/null
echo "$out/$name.zip"
echo "$out/sealday-$version-setup.exe"
