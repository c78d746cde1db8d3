#!/usr/bin/env bash
# Builds SEALDAY (installing what it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "sealday: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; run this from a desktop session (or under xvfb-run)" >&2
    exit 1
fi

sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}"
cmake --preset default -DSEALDAY_TESTS=OFF >/dev/null
cmake --build --preset default --target sealday
exec build/default/src/app/sealday "$@"
