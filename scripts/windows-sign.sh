#!/bin/sh
# Authenticode signatures with osslsigncode (SHA-256), from a PKCS#12 file.
# Sourced by scripts/windows.sh and the signing tests; run as a command (by
# makensis, which hands its !finalize and !uninstfinalize commands to /bin/sh)
# it signs the files named. Plain POSIX sh, so that bash, dash and makensis
# all run the same lines.
#
#   SEALDAY_SIGN_PFX        the certificate and key (a .pfx / .p12 file)
#   SEALDAY_SIGN_PASSWORD   its password: handed over in a file only this user
#                           can read, never on a command line
#   SEALDAY_SIGN_TSA        a time-stamping server's URL (optional)

sealday_signing_wanted() { [ -n "${SEALDAY_SIGN_PFX:-}" ]; }

# Signs each file in place; a failure leaves the file unsigned and returns 1.
sealday_sign() {
    _sealday_status=0
    _sealday_pass=$(mktemp) || return 1
    chmod 600 "$_sealday_pass"
    # printf is the shell's own: the password is on no process's command line.
    printf '%s' "${SEALDAY_SIGN_PASSWORD:-}" >"$_sealday_pass"
    for _sealday_file in "$@"; do
        if osslsigncode sign -pkcs12 "$SEALDAY_SIGN_PFX" -readpass "$_sealday_pass" -h sha256 -n SEALDAY \
            ${SEALDAY_SIGN_TSA:+-ts "$SEALDAY_SIGN_TSA"} \
            -in "$_sealday_file" -out "$_sealday_file.signed" >/dev/null; then
            mv "$_sealday_file.signed" "$_sealday_file"
        else
            rm -f "$_sealday_file.signed"
            echo "windows: could not sign $_sealday_file" >&2
            _sealday_status=1
        fi
    done
    rm -f "$_sealday_pass"
    return "$_sealday_status"
}

# Run as a command rather than sourced: $0 is this script then.
case ${0##*/} in
windows-sign.sh)
    set -eu
    sealday_signing_wanted || { echo "windows: SEALDAY_SIGN_PFX is not set" >&2; exit 1; }
    [ $# -gt 0 ] || { echo "usage: windows-sign.sh FILE..." >&2; exit 2; }
    sealday_sign "$@"
    ;;
esac
