#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests). Extra arguments go to
# Google Benchmark, e.g. --benchmark_filter=Stamp. A run without arguments is
# the whole set: it also measures batch memory and writes every figure into
# the README's speed table, so no figure there is typed by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" libbenchmark-dev time openssl python3 poppler-utils
cmake --preset bench >/dev/null
cmake --build --preset bench
if [ $# -gt 0 ]; then
    exec build/bench/bench/sealday_bench "$@"
fi
table=$(mktemp)
memory=$(mktemp)
signing=$(mktemp)
pdfspeed=$(mktemp)
trap 'rm -f "$table" "$memory" "$signing" "$pdfspeed"' EXIT
SEALDAY_BENCH_TABLE=$table build/bench/bench/sealday_bench
bench/batch_memory.sh build/bench/src/app/sealday >"$memory"
bench/sign_memory.sh build/bench/src/app/sealday >"$signing"
bench/pdf_speed.sh build/bench/src/app/sealday >"$pdfspeed"
python3 - "$table" "$memory" "$signing" "$pdfspeed" <<'PY'
import datetime, os, subprocess, sys
table, memory, signing, pdfspeed = (open(p, encoding="utf-8").read().strip() for p in sys.argv[1:5])
cores = os.cpu_count()
commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
block = (f"<!-- bench:begin (written by scripts/bench.sh) -->\n"
         f"Measured by `./scripts/bench.sh` on {datetime.date.today()} at commit {commit}, {cores} cores:\n\n"
         f"{table}\n\nPeak memory of a batch against the size of its CSV (`bench/batch_memory.sh`):\n\n{memory}\n"
         f"\nSigning and checking a 100 MB PDF (`bench/sign_memory.sh`):\n\n{signing}\n"
         f"\nThe PDF paths as whole processes, each against a floor in the same run (`bench/pdf_speed.sh`):\n\n{pdfspeed}\n"
         f"<!-- bench:end -->")
readme = open("README.md", encoding="utf-8").read()
start, end = readme.index("<!-- bench:begin"), readme.index("<!-- bench:end -->") + len("<!-- bench:end -->")
open("README.md", "w", encoding="utf-8").write(readme[:start] + block + readme[end:])
print("bench: README.md's figures written")
PY
