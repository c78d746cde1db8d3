# Sourced by scripts/windows.sh and the signing test: Authenticode signatures
# with osslsigncode (SHA-256), from a PKCS#12 file.
#
#   SEALDAY_SIGN_PFX        the certificate and key (a .pfx / .p12 file)
#   SEALDAY_SIGN_PASSWORD   its password: handed over in a file only this user
#                           can read, never on a command line
#   SEALDAY_SIGN_TSA        a time-stamping server's URL (optional)
#
# Run as a command (makensis signs the uninstaller so), it signs the files named.

sealday_signing_wanted() { [ -n "${SEALDAY_SIGN_PFX:-}" ]; }

# Signs each file in place; a failure leaves the file unsigned and returns 1.
sealday_sign() {
    local pass file status=0
    pass=$(mktemp)
    chmod 600 "$pass"
    printf '%s' "${SEALDAY_SIGN_PASSWORD:-}" >"$pass"
    for file in "$@"; do
        local args=(sign -pkcs12 "$SEALDAY_SIGN_PFX" -readpass "$pass" -h sha256 -n SEALDAY -in "$file" -out "$file.signed")
        [ -n "${SEALDAY_SIGN_TSA:-}" ] && args+=(-ts "$SEALDAY_SIGN_TSA")
        if osslsigncode "${args[@]}" >/dev/null; then
            mv "$file.signed" "$file"
        else
            rm -f "$file.signed"
            echo "windows: could not sign $file" >&2
            status=1
        fi
    done
    rm -f "$pass"
    return "$status"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    sealday_signing_wanted || { echo "windows: SEALDAY_SIGN_PFX is not set" >&2; exit 1; }
    sealday_sign "$@"
fi
