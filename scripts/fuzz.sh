#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for SECONDS
# (default 10) from the seeds in fuzz/corpus with its dictionary; prints each
# target's executions. Findings land in build/fuzz/findings.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(settings csv size cp932 pdf)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/findings
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in "${targets[@]}"; do
    work=build/fuzz/corpus-$t
    mkdir -p "$work"
    log=build/fuzz/fuzz_$t.log
    if ! build/fuzz/fuzz/fuzz_$t -max_total_time="$seconds" -max_len=${SEALDAY_FUZZ_MAX_LEN:-4096} -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/dict/$t.dict -artifact_prefix=build/fuzz/findings/$t- "$work" fuzz/corpus/$t >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "fuzz: $t found a problem (input in build/fuzz/findings)" >&2
        exit 1
    fi
    execs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
    echo "fuzz: $t: $execs executions in ${seconds} s, corpus $(ls "$work" | wc -l) inputs"
done
