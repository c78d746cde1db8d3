#!/usr/bin/env bash
# The Windows build's signing, with a throw-away certificate made here: a copy
# of the program is signed as scripts/windows.sh signs, and osslsigncode finds
# the signature valid for that certificate; a wrong password signs nothing.
#   windows_signing_test.sh SEALDAY.EXE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/windows-sign.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=SEALDAY signing test" -days 2 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
SEALDAY_SIGN_PASSWORD=$(openssl rand -hex 16)
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" \
    -passout "file:"<(printf '%s' "$SEALDAY_SIGN_PASSWORD")
SEALDAY_SIGN_PFX=$work/test.pfx
export SEALDAY_SIGN_PFX SEALDAY_SIGN_PASSWORD

cp "$1" "$work/sealday.exe"
sealday_signing_wanted
sealday_sign "$work/sealday.exe"
verified=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/sealday.exe" 2>&1) ||
    { echo "$verified"; echo "FAIL: the signed program does not verify"; exit 1; }
grep -q "Signature verification: ok" <<<"$verified" || { echo "$verified"; echo "FAIL: no valid signature"; exit 1; }
grep -qi "sha256" <<<"$verified" || { echo "$verified"; echo "FAIL: not SHA-256"; exit 1; }

cp "$1" "$work/wrong.exe"
if SEALDAY_SIGN_PASSWORD=wrong sealday_sign "$work/wrong.exe" 2>/dev/null; then
    echo "FAIL: a wrong password signed"; exit 1
fi
cmp -s "$1" "$work/wrong.exe" || { echo "FAIL: a failed signing changed the file"; exit 1; }
# The uninstaller, which makensis writes while it builds the installer, is
# signed by the installer script's own !uninstfinalize line, with
# windows-sign.sh run as a command.
finalize=$(grep -m1 '!uninstfinalize' "$root/packaging/windows/sealday.nsi.in")
cat >"$work/sign-and-keep.sh" <<SH
#!/usr/bin/env bash
"$root/scripts/windows-sign.sh" "\$1" && cp "\$1" "$work/uninstall.exe"
SH
chmod +x "$work/sign-and-keep.sh"
cat >"$work/setup.nsi" <<NSI
Unicode true
OutFile "$work/setup.exe"
RequestExecutionLevel user
!define SIGN_COMMAND "$work/sign-and-keep.sh"
$finalize
Section
  WriteUninstaller "\$INSTDIR\\uninstall.exe"
SectionEnd
Section "Uninstall"
SectionEnd
NSI
makensis -V2 "$work/setup.nsi" >/dev/null || { echo "FAIL: makensis could not sign the uninstaller"; exit 1; }
verified=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/uninstall.exe" 2>&1) ||
    { echo "$verified"; echo "FAIL: the uninstaller does not verify"; exit 1; }
grep -q "Signature verification: ok" <<<"$verified" || { echo "$verified"; echo "FAIL: the uninstaller is unsigned"; exit 1; }

echo "signed and verified, the uninstaller too; a wrong password left the file as it was"
