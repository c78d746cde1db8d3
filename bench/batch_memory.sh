#!/usr/bin/env bash
# Peak memory of a CSV batch against the CSV's size: 1 MB to 1 GB of 1 KB
# rows. The rows are refused (a date that is no date) so that reading, not
# stamping, is what runs; made seals would take hours at that size. Also one
# batch of 2,000 real seals, for the cost of what the batch remembers per
# written file, and one row whose one cell is 200 MB.
#   bench/batch_memory.sh SEALDAY_EXECUTABLE
set -euo pipefail
sealday=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

row=$(printf 'x%.0s' $(seq 1 1000))
printf 'date,output\n' > "$work/1k.csv"
for _ in $(seq 1 1000); do printf '%s,a.png\n' "$row"; done >> "$work/1k.csv" # 1 MB
peak() { /usr/bin/time -f '%M' "$sealday" --batch "$1" --output-dir "$work/out" 2>&1 >/dev/null | tail -n 1; }
mkdir -p "$work/out"
printf '| CSV | rows | peak resident memory |\n|---|---|---|\n'
for mb in 1 10 100 1000; do
    csv=$work/$mb.csv
    { printf 'date,output\n'; for _ in $(seq 1 "$mb"); do tail -n +2 "$work/1k.csv"; done; } > "$csv"
    printf '| %s MB | %s | %s KiB |\n' "$mb" "$((mb * 1000))" "$(peak "$csv")"
    rm -f "$csv"
done
# The worst single row: one quoted cell of 200 MB, refused as larger than any
# seal can use without being kept.
{ printf 'upper,output\n"'; head -c 200000000 /dev/zero | tr '\0' x; printf '",a.png\n'; } > "$work/cell.csv"
printf '| one 200 MB cell | 1 | %s KiB |\n' "$(peak "$work/cell.csv")"
rm -f "$work/cell.csv"
{ printf 'upper,output\n'; for i in $(seq 1 2000); do printf '経理,%s.bmp\n' "$i"; done; } > "$work/seals.csv"
printf '| 2,000 seals written | 2000 | %s KiB |\n' "$(peak "$work/seals.csv")"
