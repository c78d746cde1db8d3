#!/usr/bin/env bash
# Runs SEALDAY on a real X display (Xvfb) under a window manager (openbox):
# checks menu hints opened from the bar, maximise and restore, the pen swatch
# after minimising, tooltips over an inactive window, the about box's place,
# stamps the date and both texts, signs with the mouse,
# saves through the real save dialog (which must ask before replacing a file)
# and checks that the saved BMP is what the window showed; then saves a PNG,
# an SVG and a PDF through 名前を付けて保存; stamps a PDF through its page view;
# shows how the PDF window lists signatures that hold and one that does not.
#
#   tools/screenshot.sh            check only (pictures go to a temporary folder)
#   tools/screenshot.sh docs       also keep docs/window.png and docs/seal.png
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" xvfb xdotool imagemagick python3 openbox wmctrl x11-utils qpdf poppler-utils openssl libreoffice-writer-nogui xclip >/dev/null

cmake --preset default >/dev/null
cmake --build --preset default --target sealday >/dev/null

keep=${1:-}
. tools/xsession.sh
fail() {
    echo "screenshot: $*" >&2
    [ -n "${SEALDAY_SHOTS:-}" ] && mkdir -p "$SEALDAY_SHOTS" && cp "$work"/*.png "$SEALDAY_SHOTS"/ 2>/dev/null
    exit 1
}
start_sealday

shot() { import -window "$win" "$1"; }
# The window's part of the screen: a menu open over it shows (a popup is a
# window of its own, which the window's own picture leaves black).
screen_shot() {
    local x y w h
    read -r x y w h < <(geometry; echo)
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1"
}
geometry() { xwininfo -id "$win" | awk '/Absolute upper-left|Width|Height/ {printf "%s ", $NF}'; }
count() { python3 tools/sealpixels.py count "$@"; }

# Maximise and restore: the 274 x 406 window comes back where it was, every time.
placed=$(geometry)
for round in 1 2 3 4; do
    wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz; sleep 0.5
    wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz; sleep 0.7
    [ "$(geometry)" = "$placed" ] || fail "restore $round: '$(geometry)' instead of '$placed'"
done
read -r _ _ cw ch < <(echo "$placed")
extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r fl fr ft fb < <(echo "$extents")
[ $((cw + fl + fr)) -eq 274 ] && [ $((ch + ft + fb)) -eq 406 ] || fail "outer size $((cw + fl + fr)) x $((ch + ft + fb))"

# A menu opened from the bar with the keyboard: its item's hint reaches the
# status bar's first panel.
xdotool windowactivate --sync "$win" key alt+f; sleep 0.4
xdotool key Up; sleep 0.4                   # round to the last item, 終了
screen_shot "$work/menu.png"
xdotool key Escape Escape; sleep 0.3
[ "$(count "$work/menu.png" dark 4 -18 260 14)" -gt 20 ] || fail "no hint in the status bar for 終了"

# The seal's ring tells where the picture sits in the window: its top row
# (picture row 3, middle column 118) is the first red pixel of column x0+118.
shot "$work/before.png"
read -r ox oy < <(python3 tools/sealpixels.py locate "$work/before.png")
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.3; }
# Controls, from the picture's origin: the date button sits in the bar above.
# The about box opens centred on the screen with its frame.
xdotool windowactivate --sync "$win" key alt+h; sleep 0.3; xdotool key a
about=$(timeout 10 xdotool search --sync --onlyvisible --name '^ﾊﾞｰｼﾞｮﾝ情報$' | head -n 1) || fail "no about box"
sleep 0.5
read -r ax ay aw ah < <(xwininfo -id "$about" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {print x, y, w, $NF}')
read -r al ar at ab < <(xprop -id "$about" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
read -r sw sh < <(xdotool getdisplaygeometry)
outer_x=$((ax - al)); outer_y=$((ay - at)); outer_w=$((aw + al + ar)); outer_h=$((ah + at + ab))
[ $((outer_x - (sw - outer_w) / 2)) -ge -1 ] && [ $((outer_x - (sw - outer_w) / 2)) -le 1 ] &&
    [ $((outer_y - (sh - outer_h) / 2)) -ge -1 ] && [ $((outer_y - (sh - outer_h) / 2)) -le 1 ] ||
    fail "about box at $outer_x,$outer_y (${outer_w}x$outer_h with its frame), not centred on ${sw}x$sh"
xdotool key Return; sleep 0.3

# Tooltips show while another program's window is active.
xmessage -geometry +450+300 "another program" >/dev/null 2>&1 &
extra_pids+=($!)
other=$(timeout 10 xdotool search --sync --onlyvisible --name '^xmessage$' | head -n 1) || fail "no other window"
xdotool windowactivate --sync "$other"; sleep 0.3
xdotool mousemove --window "$win" $((ox + 108)) $((oy - 15)); sleep 0.2
xdotool mousemove --window "$win" $((ox + 110)) $((oy - 14)); sleep 1.5
tips=0
for w in $(xdotool search --onlyvisible --class sealday 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && tips=$((tips + 1))
done
[ "$tips" -gt 0 ] || fail "no tooltip over the inactive window"
kill "${extra_pids[-1]}" 2>/dev/null || true
xdotool mousemove --window "$win" $((ox + 250)) $((oy + 300)); sleep 0.3

# Maximised, the swatch shows: stamp the date (red pen), minimise, restore:
# the swatch is red without any other repaint.
wmctrl -i -r "$win" -b add,maximized_vert,maximized_horz; sleep 0.7
[ "$(count "$(shot "$work/max.png"; echo "$work/max.png")" red 302 -18 60 14)" -eq 0 ] || fail "swatch red before any stamp"
click $((ox + 108)) $((oy - 15))          # 日付記録
xdotool windowminimize "$win"; sleep 0.5
wmctrl -i -a "$win"; sleep 0.7
shot "$work/restored.png"
[ "$(count "$work/restored.png" red 302 -18 60 14)" -gt 10 ] || fail "swatch not red after minimise and restore"
wmctrl -i -r "$win" -b remove,maximized_vert,maximized_horz; sleep 0.7
[ "$(geometry)" = "$placed" ] || fail "restore after the stamp: '$(geometry)'"
click $((ox + 130)) $((oy + 251))         # 上文字記録
click $((ox + 130)) $((oy + 275))         # 下文字記録

# A short signature across the lower field.
xdotool mousemove --window "$win" $((ox + 70)) $((oy + 200)) mousedown 1
for p in "80 192" "92 206" "104 190" "116 208" "128 194" "140 204" "156 196"; do
    set -- $p
    xdotool mousemove --window "$win" $((ox + $1)) $((oy + $2)); sleep 0.05
done
xdotool mouseup 1
xdotool mousemove --window "$win" $((ox + 250)) $((oy + 300)); sleep 0.3

# Save through the real dialog. First a name that is taken: the dialog asks
# before replacing it, and No leaves the file alone.
printf 'a spreadsheet' >"$work/report.ods"
others() { xdotool search --onlyvisible --name '.' | grep -vc "^$win$" || true; }
click $((ox + 213)) $((oy + 275))         # ﾌｧｲﾙに保存
for _ in $(seq 100); do [ "$(others)" -gt 0 ] && break; sleep 0.1; done
sleep 0.5
dialogs=$(others)
xdotool type --delay 20 "$work/report.ods"
xdotool key Return; sleep 0.8
[ "$(others)" -gt "$dialogs" ] || fail "no question before replacing report.ods"
import -window root "$work/question.png"
xdotool key Escape; sleep 0.5             # No
[ "$(cat "$work/report.ods")" = "a spreadsheet" ] || fail "report.ods was replaced"
# Then a new name without an extension.
xdotool key ctrl+a
xdotool type --delay 20 "$work/seal"
xdotool key Return
for _ in $(seq 50); do [ -s "$work/seal.BMP" ] && break; sleep 0.1; done
[ -s "$work/seal.BMP" ] || { echo "screenshot: the save dialog wrote no seal.BMP" >&2; exit 1; }
sleep 0.3
caption=$(xdotool getwindowname "$win")
[ "$caption" = "seal.BMP 238×238" ] || { echo "screenshot: caption is '$caption'" >&2; exit 1; }

# 名前を付けて保存 through the real dialog, each type by its typed extension.
for ext in png svg pdf; do
    before=$(others)
    xdotool windowactivate --sync "$win" key alt+f; sleep 0.4
    xdotool key a                         # 名前を付けて保存(&A)
    for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
    sleep 0.5
    xdotool type --delay 10 "$work/seal.$ext"
    xdotool key Return
    for _ in $(seq 50); do [ -s "$work/seal.$ext" ] && break; sleep 0.1; done
    case "$ext" in
        png) magic=$'\x89PNG' ;;
        svg) magic='<?xml' ;;
        pdf) magic='%PDF' ;;
    esac
    [ "$(head -c ${#magic} "$work/seal.$ext" 2>/dev/null)" = "$magic" ] || fail "名前を付けて保存 wrote no $ext file"
done
sleep 0.3

# The window may still be repainting on a busy machine: look again a few times.
for attempt in $(seq 10); do
    shot "$work/window.png"
    python3 tools/sealpixels.py compare "$work/window.png" "$work/seal.BMP" "$ox" "$oy" 2>"$work/compare.txt" && break
    [ "$attempt" = 10 ] && { cat "$work/compare.txt" >&2; exit 1; }
    sleep 0.5
done

# Zoomed in, the window grows with the seal, framed by the window manager,
# every control in view; 等倍 gives back the fixed size where it was.
xdotool windowactivate --sync "$win" key ctrl+equal; sleep 0.3
xdotool key ctrl+equal; sleep 1
read -r _ _ zw zh < <(geometry; echo)
[ "$zw" -gt "$cw" ] && [ "$zh" -gt "$ch" ] || fail "zoomed, the window did not grow: '$(geometry)'"
shot "$work/zoom2.png"
xdotool key ctrl+0; sleep 1
[ "$(geometry)" = "$placed" ] || fail "等倍 after zoom: '$(geometry)' instead of '$placed'"

# ﾌｧｲﾙ → PDFに押印 through the real open dialog: a click on the page view
# places the seal, Ctrl+S saves it beside the original under the suggested
# name, and the file shows the ring where it was clicked.
python3 tools/sealpixels.py pdf "$work/doc.pdf"
# ﾌｧｲﾙ → PDFに押印(&P), the file's name typed into the open dialog.
open_pdf() {
    xdotool windowactivate --sync "$win" key alt+f; sleep 0.4
    xdotool key p                             # PDFに押印(&P)
    for _ in $(seq 100); do [ "$(others)" -gt 0 ] && break; sleep 0.1; done
    sleep 0.5
    # Pasted, not typed: xdotool types a character outside the keyboard's
    # map through a borrowed key, which a loaded machine has been seen to
    # drop ("form_印.pdf" for "form_押印.pdf").
    printf '%s' "$work/$1" | xclip -selection clipboard 2>/dev/null
    xdotool key ctrl+a ctrl+v; sleep 0.3
    xdotool key Return
    # Asked again: a search that meets the closing file dialog fails with an X error.
    pdfwin=""
    for _ in $(seq 40); do
        pdfwin=$(xdotool search --onlyvisible --name "^PDFに押印 - $1\$" 2>/dev/null | head -n 1) || true
        [ -n "$pdfwin" ] && break
        sleep 0.25
    done
    [ -n "$pdfwin" ] || fail "no PDF window for $1"
    sleep 1.5
}
# Escape until the PDF window has gone (the first may only clear a selection,
# or come while the window still reads the file it saved): at most four.
close_pdf() {
    for _ in 1 2 3 4; do
        xdotool key Escape; sleep 0.5
        xdotool search --onlyvisible --name '^PDFに押印' >/dev/null 2>&1 || return 0
    done
    fail "$1"
}
open_pdf doc.pdf
import -window "$pdfwin" "$work/pdf-open.png"
read -r px py pw < <(python3 tools/sealpixels.py page "$work/pdf-open.png")
# 60 mm from the left, 70 mm from the top of a 210 mm wide page.
sx=$((px + pw * 60 / 210)); sy=$((py + pw * 70 / 210)); ring=$((pw * 9 / 210))
xdotool mousemove --window "$pdfwin" "$sx" "$sy"; sleep 0.5
import -window "$pdfwin" "$work/pdf-hover.png"
[ "$(python3 tools/sealpixels.py differ "$work/pdf-open.png" "$work/pdf-hover.png" $((sx - ring)) $((sy - ring)) $((2 * ring)) $((2 * ring)))" -gt 100 ] ||
    fail "the seal does not follow the pointer over the page"
xdotool click 1; sleep 0.3
xdotool mousemove --window "$pdfwin" $((px + pw / 2)) $((py + pw)); sleep 0.5
import -window "$pdfwin" "$work/pdf-placed.png"
[ "$(count "$work/pdf-placed.png" red $((sx - ring)) $((sy - ring)) $((2 * ring)) $((2 * ring)))" -gt 20 ] ||
    fail "no seal where the page was clicked"
before=$(others)
xdotool key ctrl+s
for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.5
import -window root "$work/pdf-save.png"
xdotool key Return                         # the suggested name
for _ in $(seq 50); do [ -s "$work/doc_押印.pdf" ] && break; sleep 0.1; done
[ -s "$work/doc_押印.pdf" ] || fail "no doc_押印.pdf beside the original"
cmp -s -n "$(stat -c %s "$work/doc.pdf")" "$work/doc.pdf" "$work/doc_押印.pdf" || fail "doc_押印.pdf does not begin with the original"
qpdf --check "$work/doc_押印.pdf" >/dev/null || fail "qpdf --check fails on doc_押印.pdf"
pdftoppm -r 100 -cropbox -png -singlefile "$work/doc_押印.pdf" "$work/pdf-written"
dots=$((100 * 9 / 25))                    # the ring's radius at 100 dpi
[ "$(count "$work/pdf-written.png" red $((60000 / 254 - dots)) $((70000 / 254 - dots)) $((2 * dots)) $((2 * dots)))" -gt 20 ] ||
    fail "the written PDF has no seal at 60, 70 mm"
close_pdf "the PDF window did not close"   # the selection, then the window: saved, no question

# An approval form: over a box drawn with lines the seal snaps into its
# middle, drawn round; saved, and opened again, the seal is listed beside
# the pages and shown in its box.
python3 tools/sealpixels.py form "$work/form.pdf"
open_pdf form.pdf
import -window "$pdfwin" "$work/pdf-form.png"
read -r px py pw < <(python3 tools/sealpixels.py page "$work/pdf-form.png")
# The middle box is 425 to 495 pt across and 56 to 112 pt down the 595 pt page.
cx=$((px + pw * 460 / 595)); cy=$((py + pw * 84 / 595)); ring=$((pw * 9 / 210))
xdotool mousemove --window "$pdfwin" $((px + pw * 440 / 595)) $((py + pw * 70 / 595)); sleep 0.5
import -window "$pdfwin" "$work/pdf-snap.png"
[ "$(python3 tools/sealpixels.py differ "$work/pdf-form.png" "$work/pdf-snap.png" $((cx - ring)) $((cy - ring)) $((2 * ring)) $((2 * ring)))" -gt 100 ] ||
    fail "the seal does not snap into the box under the pointer"
xdotool click 1; sleep 0.3
before=$(others)
xdotool key ctrl+s
for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
sleep 0.5
xdotool key Return
for _ in $(seq 50); do [ -s "$work/form_押印.pdf" ] && break; sleep 0.1; done
[ -s "$work/form_押印.pdf" ] || fail "no form_押印.pdf"
read -r at_x at_y < <(python3 tools/sealpixels.py stamp "$work/form_押印.pdf")
python3 -c "import sys; x, y = map(float, sys.argv[1:]); sys.exit(abs(x - 162.28) > 0.3 or abs(y - 29.63) > 0.3)" "$at_x" "$at_y" ||
    fail "the seal went to $at_x, $at_y mm, not into the box's middle at 162.28, 29.63"
close_pdf "the PDF window of the saved form did not close"
open_pdf form_押印.pdf
# The list beside the pages is as wide as what it lists: the page is found again.
import -window "$pdfwin" "$work/pdf-reopened.png"
read -r px py pw < <(python3 tools/sealpixels.py page "$work/pdf-reopened.png")
cx=$((px + pw * 460 / 595)); cy=$((py + pw * 84 / 595)); ring=$((pw * 9 / 210))
xdotool mousemove --window "$pdfwin" "$cx" "$cy" click 1; sleep 0.5 # selects it: no second seal
import -window "$pdfwin" "$work/pdf-list.png"
[ "$(count "$work/pdf-list.png" red $((cx - ring)) $((cy - ring)) $((2 * ring)) $((2 * ring)))" -gt 20 ] ||
    fail "the saved seal is not shown in its box"
close_pdf "the PDF window with the listed seal did not close"

# A signed seal as the PDF window lists it: followed by an unsigned stamp
# (要確認: an annotation was added), and with its page drawn anew after it
# (無効: what was signed was changed). The list's verdict column shows red
# for 無効 only.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/me.key" -out "$work/me.pem" -subj /CN=Screenshot -days 2 \
    -addext keyUsage=critical,digitalSignature 2>/dev/null
openssl pkcs12 -export -inkey "$work/me.key" -in "$work/me.pem" -out "$work/me.p12" -passout pass:secret
echo secret | build/default/src/app/sealday --stamp-pdf "$work/doc.pdf" --at 60,70 --sign "$work/me.p12" -o "$work/signed.pdf"
build/default/src/app/sealday --stamp-pdf "$work/signed.pdf" --at 120,70 -o "$work/later.pdf"
python3 tools/sealpixels.py repaint "$work/signed.pdf" "$work/changed.pdf"
status=0; build/default/src/app/sealday --verify "$work/later.pdf" >/dev/null || status=$?
[ "$status" -eq 4 ] || fail "--verify of a signature followed by a stamp ended with $status, not 4"
status=0; build/default/src/app/sealday --verify "$work/changed.pdf" >/dev/null || status=$?
[ "$status" -eq 3 ] || fail "--verify of a page changed after its signature ended with $status, not 3"
for name in later changed; do
    open_pdf $name.pdf
    import -window "$pdfwin" "$work/pdf-signatures-$name.png"
    close_pdf "the PDF window of $name.pdf did not close"
done
# Red (無効 and the change) in the signature list beside the pages for the
# changed page only; the added stamp is a warning's orange.
[ "$(count "$work/pdf-signatures-changed.png" deepred -240 -300 240 220)" -gt 20 ] || fail "無効 is not shown in red"
[ "$(count "$work/pdf-signatures-later.png" deepred -240 -300 240 220)" -eq 0 ] || fail "a stamp after a signature is shown in red"

# A three-person route signed at each step on a LibreOffice form, which
# leaves drawing its fields to the viewer (/NeedAppearances): every signed
# seal shows in the window and in Poppler's own rendering.
cp tests/data/approval_form.fodt "$work/office.fodt"
soffice -env:UserInstallation="file://$work/lo-profile" --headless --convert-to pdf --outdir "$work" "$work/office.fodt" >/dev/null 2>&1 ||
    fail "LibreOffice did not export the form"
cp "$work/office.pdf" "$work/route0.pdf"
step=0
for role in 担当 課長 部長; do
    echo secret | build/default/src/app/sealday --stamp-pdf "$work/route$step.pdf" --at "field:$role" --fit --upper "$role" \
        --lower "$role" --author "$role" --sign "$work/me.p12" -o "$work/route$((step + 1)).pdf" 2>/dev/null ||
        fail "the route's $role step failed"
    step=$((step + 1))
done
open_pdf route3.pdf
import -window "$pdfwin" "$work/pdf-route.png"
read -r px py pw < <(python3 tools/sealpixels.py page "$work/pdf-route.png")
pdftoppm -r 100 -png -singlefile "$work/route3.pdf" "$work/route-poppler"
# The boxes: 22 x 17 mm, 25 mm from the top, at 120, 145 and 170 mm.
for left in 120 145 170; do
    [ "$(count "$work/pdf-route.png" red $((px + pw * left / 210)) $((py + pw * 25 / 210)) $((pw * 22 / 210)) $((pw * 17 / 210)))" -gt 20 ] ||
        fail "the window shows no signed seal in the box at $left mm"
    [ "$(count "$work/route-poppler.png" red $((left * 1000 / 254)) $((25 * 1000 / 254)) $((22 * 1000 / 254)) $((17 * 1000 / 254)))" -gt 20 ] ||
        fail "Poppler shows no signed seal in the box at $left mm"
done
xdotool key Escape; sleep 0.5

if [ -n "${SEALDAY_SHOTS:-}" ]; then
    mkdir -p "$SEALDAY_SHOTS" && cp "$work"/*.png "$SEALDAY_SHOTS"/
fi
if [ "$keep" = docs ]; then
    cp "$work/window.png" docs/window.png
    convert "$work/seal.BMP" docs/seal.png
    echo "screenshot: docs/window.png and docs/seal.png written"
fi
echo "screenshot: the saved seal matches the window"
