#!/usr/bin/env bash
# Builds SEALDAY and runs every test: once as built for use, once with
# AddressSanitizer and UndefinedBehaviorSanitizer; then a short run of each
# fuzzer. Installs what it needs. As root the tests also fill a real small
# file system (a tmpfs they mount); elsewhere those few say why they skip.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" "${SEALDAY_TEST_PACKAGES[@]}"
sealday_make_locales "${SEALDAY_TEST_LOCALES[@]}"

echo "== layers and include circles"
python3 scripts/check_layers.py

# Tests never need a display; they pick Qt's offscreen platform themselves.
for preset in default asan; do
    echo "== $preset build"
    cmake --preset "$preset" -DSEALDAY_TESTS=ON >/dev/null
    cmake --build --preset "$preset"
    echo "== $preset tests"
    ctest --preset "$preset" -j2
    if [ "$preset" = default ]; then
        echo "== desktop entry, metadata and package"
        ./scripts/package_check.sh build/default
    fi
done

echo "== fuzzers (a short run each; scripts/fuzz.sh SECONDS for a longer one)"
./scripts/fuzz.sh 10
