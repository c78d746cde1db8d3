#!/usr/bin/env bash
# Real-display check of what a desktop user does with the keyboard and sees,
# under Xvfb with the openbox window manager: Ctrl+C outside and inside a text
# field, Enter in a field stamps, Ctrl+S saves, a name the IPA faces lack (𠮷)
# is stamped, the four-digit date is seen whole, a message box shows its whole
# caption, and Ctrl++ / Ctrl+0 zoom the seal. SEALDAY_SHOTS=DIR keeps the
# screenshots. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" xvfb xdotool imagemagick python3 openbox wmctrl x11-utils \
    xclip >/dev/null
[ -x build/default/src/app/sealday ] || { cmake --preset default >/dev/null && cmake --build --preset default --target sealday; }

SCREEN_SIZE=1024x768
. tools/xsession.sh
fail() { echo "desktop_keys: $*" >&2; exit 1; }
# The upper text a user named 𠮷田 would have stored; the four-digit style.
mkdir -p "$XDG_CONFIG_HOME/SEALDAY"
printf '[Locate]\nTop=40\nLeft=40\n[Name]\nMiddle=1\nUp=𠮷田\n' >"$XDG_CONFIG_HOME/SEALDAY/SEALDAY.ini"
start_sealday
shot() { import -window "$win" "$1"; }
count() { python3 tools/sealpixels.py count "$@"; }
xdotool windowactivate --sync "$win"; sleep 0.3
shot "$work/keys-start.png"
read -r ox oy < <(python3 tools/sealpixels.py locate "$work/keys-start.png")
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }

# The four-digit date is seen whole: with the caret at its start or its end
# the field shows the same text (only the caret differs).
click $((ox + 30)) $((oy - 15))            # into the date field
xdotool key Home; sleep 0.6; shot "$work/date-home.png"
xdotool key End; sleep 0.6; shot "$work/date-end.png"
moved=$(python3 tools/sealpixels.py differ "$work/date-home.png" "$work/date-end.png" $((ox + 6)) $((oy - 26)) 66 18)
[ "$moved" -le 40 ] || fail "the date field scrolled: $moved pixels moved"

# Ctrl+C with no text field focused copies the seal as a picture.
click $((ox + 250)) $((oy + 305))          # the empty part of the scroll box
xdotool key ctrl+c; sleep 0.5
xclip -selection clipboard -t TARGETS -o | grep -q 'image/png' || fail "Ctrl+C outside the fields put no picture on the clipboard"
# In a field it copies the field's text.
click $((ox + 45)) $((oy + 250))           # the upper field
xdotool key ctrl+a ctrl+c; sleep 0.5
[ "$(xclip -selection clipboard -o)" = "𠮷田" ] || fail "Ctrl+C in the upper field did not copy its text"

# Enter stamps the field it is pressed in: 𠮷田 above the band.
xdotool key Return; sleep 0.5
shot "$work/stamped.png"
[ "$(count "$work/stamped.png" red $((ox + 84)) $((oy + 14)) 74 64)" -gt 200 ] || fail "Enter in the upper field stamped nothing"
[ "$(xdotool search --onlyvisible --name '^sealday$' 2>/dev/null | wc -l)" -eq 0 ] || fail "a message box instead of 𠮷"

# A refused text: its message box shows its whole caption.
click $((ox + 45)) $((oy + 274))           # the lower field
xdotool key ctrl+a; xdotool type --delay 20 "abc"; xdotool key Return
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^sealday$' | head -n 1) || fail "no message box for abc"
sleep 0.5
import -window root "$work/message.png"
width=$(xwininfo -id "$box" | awk '/Width/ {print $NF}')
[ "$width" -ge 200 ] || fail "the message box is $width pixels wide"
xdotool key Return; sleep 0.3

# Ctrl+S is ﾌｧｲﾙに保存: the first asks for a name.
xdotool windowactivate --sync "$win"
click $((ox + 250)) $((oy + 305))
others() { xdotool search --onlyvisible --name '.' | grep -vc "^$win$" || true; }
before=$(others)
xdotool key ctrl+s
for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.5
xdotool type --delay 10 "$work/keys.png"; xdotool key Return
for _ in $(seq 50); do [ -s "$work/keys.png" ] && break; sleep 0.1; done
[ "$(head -c 4 "$work/keys.png" | tail -c 3)" = "PNG" ] || fail "Ctrl+S wrote no PNG for keys.png"
sleep 0.3
caption=$(xdotool getwindowname "$win")
[ "$caption" = "keys.png 435×435" ] || fail "caption is '$caption'"

# Zoom: Ctrl++ twice doubles the seal on the screen, Ctrl+0 brings it back.
wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz; sleep 0.7
xdotool key ctrl+plus ctrl+plus; sleep 0.5
shot "$work/zoomed.png"
big=$(count "$work/zoomed.png" red "$ox" "$oy" 476 476)
xdotool key ctrl+0; sleep 0.5
shot "$work/unzoomed.png"
small=$(count "$work/unzoomed.png" red "$ox" "$oy" 238 238)
[ "$big" -gt $((small * 3)) ] || fail "zoomed red $big against $small at 1:1"

if [ -n "${SEALDAY_SHOTS:-}" ]; then
    mkdir -p "$SEALDAY_SHOTS" && cp "$work"/*.png "$SEALDAY_SHOTS"/
fi
echo "desktop_keys: keys, fonts, visible texts and zoom as a desktop user meets them"
