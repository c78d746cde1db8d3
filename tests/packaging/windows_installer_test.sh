#!/usr/bin/env bash
# The installer as scripts/windows.sh makes it, signed with a throw-away
# certificate made here: every program and DLL it ships, the console twin,
# uninstall.exe, NSIS's uninstaller and the installer carry a valid SHA-256
# signature; installed silently into a Wine prefix of its own (with the
# folder on PATH), the installed uninstallers are signed and `sealday` runs
# from cmd anywhere. While SEALDAY runs, every silent form of uninstalling
# ends with exit code 2 and changes nothing; afterwards uninstall.exe /S has
# removed everything, the PATH entry too, by the time it ends.
#   windows_installer_test.sh WINDOWS-BUILD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
version=$(sed -n 's/^project(sealday VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=SEALDAY installer test" -days 2 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
SEALDAY_SIGN_PASSWORD=$(openssl rand -hex 16)
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" \
    -passout "file:"<(printf '%s' "$SEALDAY_SIGN_PASSWORD")
export SEALDAY_SIGN_PFX=$work/test.pfx SEALDAY_SIGN_PASSWORD
"$root/packaging/windows/package.sh" "$build" "$work/out" >/dev/null
unset SEALDAY_SIGN_PFX SEALDAY_SIGN_PASSWORD
stage=$work/out/stage/sealday-$version-win64
setup=$work/out/sealday-$version-setup.exe

signed() {
    local verified
    verified=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1) || { echo "$verified"; fail "$1 does not verify"; }
    grep -q "Signature verification: ok" <<<"$verified" || { echo "$verified"; fail "$1 has no valid signature"; }
    grep -qi "sha256" <<<"$verified" || { echo "$verified"; fail "$1 is not signed with SHA-256"; }
}
mapfile -t shipped < <(find "$stage" \( -name '*.exe' -o -name '*.com' -o -name '*.dll' \) | sort)
[ -f "$stage/sealday.com" ] || fail "no console twin sealday.com in the package"
unzip -l "$work/out/sealday-$version-win64.zip" | grep -q '/sealday\.com$' || fail "the zip holds no sealday.com"
for file in "${shipped[@]}" "$work/out/uninstall.exe" "$work/out/uninstall.dat" "$setup"; do
    signed "$file"
done

# Installed silently, for the user, with the folder on PATH.
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The user's own PATH, which the installer adds to and the uninstaller
# gives back as it was.
own_path='C:\tools;%USERPROFILE%\bin'
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d "$own_path" /f >/dev/null 2>&1
user_path() { wine reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ *//p'; }
wineserver -w
wine "$setup" /S /ADDTOPATH || fail "the silent install ended with $?"
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v /Public/ | head -n 1)
programs="${user_dir}AppData/Local/Programs/SEALDAY"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SEALDAY'
for file in uninstall.exe uninstall.dat sealday.exe sealday.com; do
    signed "$programs/$file"
done
entry=$(wine reg query "$key" | tr -d '\r')
grep -qi 'example' <<<"$entry" && { echo "$entry"; fail "Apps & features points at an example address"; }
folder=$(winepath -w "$programs")
[ "$(user_path)" = "$own_path;$folder" ] || fail "the user's PATH is '$(user_path)', not '$own_path;$folder'"
wineserver -w # a new session reads the user's PATH
said=$(wine cmd /c 'cd /d C:\ & sealday --version & echo %ERRORLEVEL%' | tr -d '\r')
[ "$said" = "sealday $version"$'\n'0 ] || fail "sealday from cmd in C:\\ said '$said'"

# SEALDAY running: the build's program, off screen. The silent installer
# ends with 2 once it sees it (until then it upgrades in place).
QT_QPA_PLATFORM=offscreen wine "$build/bin/sealday.exe" >/dev/null 2>&1 &
running=$!
seen=""
for _ in $(seq 60); do
    rc=0; wine "$setup" /S || rc=$?
    [ "$rc" = 2 ] && { seen=1; break; }
    [ "$rc" = 0 ] || fail "the silent install ended with $rc"
    sleep 0.5
done
[ -n "$seen" ] || fail "the installer never saw SEALDAY running"
before=$(cd "$programs" && find . -type f | sort)
quiet=$(wine reg query "$key" /v QuietUninstallString | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
quiet_program=${quiet#\"}; quiet_program=${quiet_program%%\"*}
read -ra quiet_args <<<"${quiet#\"*\"}"
forms=("uninstall.exe /S" "uninstall.exe /S _?=" "QuietUninstallString ($quiet)")
for form in "${forms[@]}"; do
    rc=0
    case $form in
    "uninstall.exe /S") wine "$programs/uninstall.exe" /S || rc=$? ;;
    "uninstall.exe /S _?=") wine "$programs/uninstall.exe" /S "_?=$folder" || rc=$? ;;
    Quiet*) wine "$quiet_program" "${quiet_args[@]}" || rc=$? ;;
    esac
    [ "$rc" = 2 ] || fail "$form while SEALDAY runs ended with $rc, not 2"
    [ "$(cd "$programs" && find . -type f | sort)" = "$before" ] || fail "$form while SEALDAY runs changed the files"
    wine reg query "$key" >/dev/null 2>&1 || fail "$form while SEALDAY runs took the entry away"
done
wine taskkill /im sealday.exe /f >/dev/null 2>&1 || true
wait "$running" || true

# Closed: removed by the time uninstall.exe ends, the PATH entry with it.
wine "$programs/uninstall.exe" /S || fail "uninstalling ended with $?"
[ ! -e "$programs" ] || fail "left behind: $(cd "$programs" && find . | head)"
! wine reg query "$key" >/dev/null 2>&1 || fail "the Apps & features entry is left"
[ "$(user_path)" = "$own_path" ] || fail "after uninstalling the user's PATH is '$(user_path)', not '$own_path'"
echo "every file signed and verified, installed ones too; refused with 2 in every form while SEALDAY ran; uninstalled cleanly"
