#!/usr/bin/env bash
# Checks that a seal copied to the clipboard can still be pasted after SEALDAY
# has closed when a clipboard manager runs (Xfce's xfsettingsd here): Qt hands
# the picture over on exit. Under Xvfb and openbox; not part of CI (the Xfce
# settings daemon is a large install). About 10 s once installed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" xvfb xdotool imagemagick python3 openbox x11-utils xclip \
    xfce4-settings dbus >/dev/null

cmake --preset default >/dev/null
cmake --build --preset default --target sealday >/dev/null

. tools/xsession.sh
fail() { echo "clipboard_manager_check: $*" >&2; exit 1; }
dbus-run-session -- xfsettingsd --no-daemon --replace >/dev/null 2>&1 &
extra_pids+=($!)
for _ in $(seq 50); do xprop -root 2>/dev/null | grep -q . && xclip -o -selection CLIPBOARD_MANAGER -t TARGETS >/dev/null 2>&1 && break; sleep 0.1; done
start_sealday

import -window "$win" "$work/window.png"
read -r ox oy < <(python3 tools/sealpixels.py locate "$work/window.png")
xdotool mousemove --window "$win" $((ox + 108)) $((oy - 15)) click 1; sleep 0.3    # 日付記録
xdotool mousemove --window "$win" $((ox + 213)) $((oy + 252)) click 1; sleep 0.5   # ｸﾘｯﾌﾟﾎﾞｰﾄﾞへ
xclip -selection clipboard -t TARGETS -o | grep -q image/png || fail "nothing on the clipboard while SEALDAY runs"
xclip -selection clipboard -t image/png -o >"$work/before.png"

# Close SEALDAY the ordinary way (the close box's Alt+F4), then paste.
xdotool windowactivate --sync "$win" key alt+F4
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "SEALDAY did not close"
app_pid=""
timeout 5 xclip -selection clipboard -t image/png -o >"$work/after.png" || fail "the seal was gone after SEALDAY closed"
compare -metric AE "$work/before.png" "$work/after.png" null: 2>"$work/diff.txt" || true
[ "$(cat "$work/diff.txt")" = 0 ] || fail "the pasted seal differs after the close ($(cat "$work/diff.txt") pixels)"
echo "clipboard_manager_check: the seal survives SEALDAY's exit, pixel for pixel"
