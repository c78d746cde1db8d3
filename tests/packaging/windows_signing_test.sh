#!/usr/bin/env bash
# scripts/windows-sign.sh with a throw-away certificate made here, run every
# way the build runs it: sourced by bash (scripts/windows.sh), and as a
# command from bash and from dash (makensis hands its !finalize and
# !uninstfinalize commands to /bin/sh). Each signs a copy of the program that
# osslsigncode finds valid for that certificate; a wrong password signs
# nothing and leaves the file as it was. With SEALDAY_SIGN_TSA naming a
# time-stamping authority (one of the test's own, on 127.0.0.1) the signature
# carries its time stamp.
#   windows_signing_test.sh SEALDAY.EXE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
sign=$root/scripts/windows-sign.sh
work=$(mktemp -d)
authority=""
trap '[ -z "$authority" ] || kill "$authority" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=SEALDAY signing test" -days 2 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
SEALDAY_SIGN_PASSWORD=$(openssl rand -hex 16)
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/test.pfx" \
    -passout "file:"<(printf '%s' "$SEALDAY_SIGN_PASSWORD")
export SEALDAY_SIGN_PFX=$work/test.pfx SEALDAY_SIGN_PASSWORD

# how it is run | the command
runs=("sourced by bash|. '$sign' && sealday_sign"
      "bash|bash '$sign'"
      "dash|dash '$sign'"
      "/bin/sh -c, as makensis runs it|/bin/sh -c 'sh \"\$0\" \"\$1\"' '$sign'")
for run in "${runs[@]}"; do
    how=${run%%|*} command=${run#*|}
    cp "$1" "$work/sealday.exe"
    bash -c "$command \"\$1\"" _ "$work/sealday.exe" || fail "$how: signing failed"
    verified=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$work/sealday.exe" 2>&1) ||
        { echo "$verified"; fail "$how: the signed program does not verify"; }
    grep -q "Signature verification: ok" <<<"$verified" || { echo "$verified"; fail "$how: no valid signature"; }
    grep -qi "sha256" <<<"$verified" || { echo "$verified"; fail "$how: not SHA-256"; }

    cp "$1" "$work/wrong.exe"
    if SEALDAY_SIGN_PASSWORD=wrong bash -c "$command \"\$1\"" _ "$work/wrong.exe" 2>/dev/null; then
        fail "$how: a wrong password signed"
    fi
    cmp -s "$1" "$work/wrong.exe" || fail "$how: a failed signing changed the file"
done

# An RFC 3161 authority: openssl ts answers each request posted to it.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=SEALDAY test time stamps" -days 2 \
    -addext "extendedKeyUsage=critical,timeStamping" -addext "keyUsage=critical,digitalSignature" \
    -keyout "$work/tsa.key" -out "$work/tsa.pem" 2>/dev/null
echo 01 >"$work/tsa.serial"
cat >"$work/tsa.cnf" <<CNF
[ tsa ]
default_tsa = authority
[ authority ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
CNF
python3 - "$work/tsa.cnf" "$work/tsa.port" <<'PY' &
import http.server, subprocess, sys
config, port_file = sys.argv[1:3]
class Reply(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers['Content-Length']))
        made = subprocess.run(['openssl', 'ts', '-reply', '-config', config, '-queryfile', '/dev/stdin',
                               '-out', '/dev/stdout'], input=query, capture_output=True)
        self.send_response(200 if made.returncode == 0 else 500)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(made.stdout)))
        self.end_headers()
        self.wfile.write(made.stdout)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Reply)
with open(port_file + '.new', 'w') as f:
    f.write(str(server.server_port))
import os; os.rename(port_file + '.new', port_file)
server.serve_forever()
PY
authority=$!
for _ in $(seq 100); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
[ -s "$work/tsa.port" ] || fail "the test's time-stamping authority did not start"
cp "$1" "$work/stamped.exe"
SEALDAY_SIGN_TSA="http://127.0.0.1:$(cat "$work/tsa.port")" dash "$sign" "$work/stamped.exe" ||
    fail "signing with a time stamp failed"
verified=$(osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa.pem" -in "$work/stamped.exe" 2>&1) ||
    { echo "$verified"; fail "the time-stamped program does not verify"; }
grep -q "Timestamp Server Signature verification: ok" <<<"$verified" || { echo "$verified"; fail "no valid time stamp"; }
echo "signed and verified sourced, from bash, dash and /bin/sh, time-stamped too; a wrong password left the file as it was"
