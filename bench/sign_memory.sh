#!/usr/bin/env bash
# Peak memory and time of signing and checking a 100 MB PDF (one page with
# 100 MB of content): a stamp without a signature beside it, a signed seal, a
# route of three signatures made by one batch, and --verify of one and of
# three signatures; then the verifier's worst shape, many signatures over
# many objects: 30 signed seals on a 1,000-page PDF, every object of every
# signed revision compared. The key is a throw-away one made here.
#   bench/sign_memory.sh SEALDAY_EXECUTABLE
set -euo pipefail
sealday=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/me.key" -out "$work/me.pem" -subj /CN=bench -days 2 \
    -addext keyUsage=critical,digitalSignature 2>/dev/null
openssl pkcs12 -export -inkey "$work/me.key" -in "$work/me.pem" -out "$work/me.p12" -passout pass:secret
# One page whose content is 100 MB of a comment: every byte is read, none drawn.
python3 - "$(dirname "$0")/../tools" "$work/big.pdf" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sealpixels
sealpixels.write_pdf(sys.argv[2], b"%" + b"x" * (100 * 1024 * 1024) + b"\n")
PY
# Peak resident memory (KiB) and seconds of one run, its standard input from $input.
measure() { /usr/bin/time -f '%M KiB | %e s' "$@" <<<"$input" 2>&1 >/dev/null | tail -n 1; }
printf '| 100 MB PDF | peak resident memory | time |\n|---|---|---|\n'
input=
printf '| stamped, no signature | %s |\n' "$(measure "$sealday" --stamp-pdf "$work/big.pdf" -o "$work/plain.pdf")"
input=secret
printf '| a signed seal (PKCS#12) | %s |\n' "$(measure "$sealday" --stamp-pdf "$work/big.pdf" --sign "$work/me.p12" -o "$work/one.pdf")"
mkdir -p "$work/out"
printf 'pdf,x,y,sign\n%s,40,40,%s\n%s,70,40,%s\n%s,100,40,%s\n' "$work/big.pdf" "$work/me.p12" "$work/big.pdf" \
    "$work/me.p12" "$work/big.pdf" "$work/me.p12" > "$work/route.csv"
printf '| three signatures, one batch | %s |\n' "$(measure "$sealday" --batch "$work/route.csv" --output-dir "$work/out")"
input=
printf '| --verify, one signature | %s |\n' "$(measure "$sealday" --verify "$work/one.pdf")"
printf '| --verify, three signatures | %s |\n' "$(measure "$sealday" --verify "$work/out/big_押印.pdf")"
# 1,000 pages, each with its own content stream, and a route of 30 signatures on it.
python3 - "$(dirname "$0")/../tools" "$work/pages.pdf" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import sealpixels
sealpixels.write_pages(sys.argv[2], [b"0 0 1 RG 1 w 28.35 28.35 538.58 785.2 re S 0 0 0 rg %d 400 m 300 500 l S" % (i % 500)
                                     for i in range(1000)])
PY
{ echo "pdf,x,y,page,sign"; for i in $(seq 30); do echo "$work/pages.pdf,$((20 + (i % 8) * 22)),$((30 + (i / 8) * 25)),$i,$work/me.p12"; done; } > "$work/pages.csv"
mkdir -p "$work/pages"
input=secret
"$sealday" --batch "$work/pages.csv" --output-dir "$work/pages" <<<"$input" >/dev/null
input=
# Exit 4: the throw-away key is trusted by nobody.
printf '| --verify, 30 signatures on 1,000 pages | %s |\n' "$(measure "$sealday" --verify "$work/pages/pages_押印.pdf")"
