#!/usr/bin/env bash
# Pastes SEALDAY's transparent copy (編集 → 透過ｺﾋﾟｰ, 18 mm at 600 dpi) into
# LibreOffice Calc over filled cells, under Xvfb and openbox, and keeps the
# screenshot. Not part of CI: LibreOffice is a large install and takes a
# while to start (the whole check takes about a minute here).
#
#   tools/calc_paste.sh            check only
#   tools/calc_paste.sh docs       also keep docs/calc.png
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" xvfb xdotool imagemagick python3 openbox x11-utils libreoffice-calc >/dev/null

cmake --preset default >/dev/null
cmake --build --preset default --target sealday >/dev/null

keep=${1:-}
SCREEN_SIZE=1024x700
. tools/xsession.sh
fail() { echo "calc_paste: $*" >&2; exit 1; }
start_sealday

# The three stamps, then the transparent copy.
import -window "$win" "$work/window.png"
read -r ox oy < <(python3 tools/sealpixels.py locate "$work/window.png")
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
click $((ox + 108)) $((oy - 15))          # 日付記録
click $((ox + 130)) $((oy + 251))         # 上文字記録
click $((ox + 130)) $((oy + 275))         # 下文字記録
xdotool windowactivate --sync "$win" key ctrl+shift+c; sleep 0.5

# A sheet full of figures.
{
    echo "日付,部署,件名,金額,担当,確認"
    for i in $(seq 1 30); do echo "2026-12-$(printf %02d $((i % 28 + 1))),経理,請求書 $i,$((i * 1234)),山田,済"; done
} >"$work/sheet.csv"
localc --norestore --nologo --infilter="CSV:44,34,76,1" "$work/sheet.csv" >/dev/null 2>&1 &
extra_pids+=($!)
calc=$(timeout 90 xdotool search --sync --onlyvisible --name 'sheet.csv' | head -n 1) || fail "LibreOffice Calc did not open"
sleep 3
xdotool windowactivate --sync "$calc"
xdotool key ctrl+Home; sleep 0.3
xdotool key Down Down Right; sleep 0.3      # B3
xdotool key ctrl+v; sleep 2
xdotool key Escape; sleep 0.5
import -window root "$work/calc.png"
convert "$work/calc.png" -crop 520x330+0+0 +repage "$work/calc-crop.png"
if [ "$keep" = docs ]; then
    cp "$work/calc-crop.png" docs/calc.png
    echo "calc_paste: docs/calc.png written"
fi
[ -n "${SEALDAY_SHOTS:-}" ] && mkdir -p "$SEALDAY_SHOTS" && cp "$work"/calc*.png "$SEALDAY_SHOTS"/
echo "calc_paste: pasted"
