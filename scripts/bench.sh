#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests). Extra arguments go to
# Google Benchmark, e.g. --benchmark_filter=Stamp.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" libbenchmark-dev
cmake --preset bench >/dev/null
cmake --build --preset bench
exec build/bench/bench/sealday_bench "$@"
