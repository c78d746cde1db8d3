#!/usr/bin/env bash
# The Windows build on a real X display (Xvfb, openbox) under Wine, in a
# fresh Wine prefix: installs with the installer silently (/S) and checks the
# Start-menu entry and the Apps & features entry; starts the installed
# sealday.exe, stamps the date and both texts through the buttons, copies,
# saves a BMP through the save dialog (a DWORD Output\Diameter seeded before
# is kept aside at the close); checks the BMP against the Linux build's
# bytes for the same seal; stamps a PDF through ﾌｧｲﾙ → PDFに押印 and compares
# it with the Linux build's stamp at the same place; the settings in the
# registry after closing, the
# clipboard; the command line's bytes against Linux's, from sealday.exe and
# from its console twin sealday.com through cmd; then uninstalls and checks
# that nothing the installer made is left by the time the uninstaller ends.
#
# Wine takes the caller's locale: LANG=ja_JP.UTF-8 makes a Japanese prefix
# (Japanese user locale, code page 932), where the seals must be the same
# bytes as in an English one and as the Linux build's in C.UTF-8.
#
# Run after scripts/windows.sh (it needs build/windows and build/default, or
# SEALDAY_WINDOWS_BUILD and SEALDAY_LINUX_BUILD as windows.sh had them).
#   tools/windows_check.sh                      check in an English prefix
#   LANG=ja_JP.UTF-8 tools/windows_check.sh     the same in a Japanese one
# Screenshots go to SEALDAY_SHOTS, if set.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
sealday_install_packages "${SEALDAY_BUILD_PACKAGES[@]}" "${SEALDAY_WINDOWS_PACKAGES[@]}" xclip python3 qpdf poppler-utils >/dev/null

version=$(sed -n 's/^project(sealday VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=${SEALDAY_WINDOWS_BUILD:-$PWD/build/windows}/sealday-$version-setup.exe
linux_build=${SEALDAY_LINUX_BUILD:-$PWD/build/default}
linux=$linux_build/src/app/sealday
[ -f "$setup" ] || { echo "windows_check: $setup is missing: run scripts/windows.sh first" >&2; exit 1; }
[ -x "$linux" ] || { cmake --preset default -B "$linux_build" >/dev/null; cmake --build "$linux_build" --target sealday >/dev/null; }

. tools/xsession.sh
keep_shots() {
    if [ -n "${SEALDAY_SHOTS:-}" ]; then
        mkdir -p "$SEALDAY_SHOTS" && for f in "$work"/wine-*.png; do
            [ -f "$f" ] && cp "$f" "$SEALDAY_SHOTS/${locale_name:-default}-${f##*/}"
        done
    fi
    return 0
}
fail() { echo "windows_check: $*" >&2; keep_shots; exit 1; }
# Prints the first visible window whose caption matches, waiting up to a
# minute. Wine makes and drops windows while a program starts: a search that
# meets one being dropped fails with an X error, so it is asked again.
wait_for_window() {
    local found=""
    for _ in $(seq 120); do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$found" ] && break
        sleep 0.5
    done
    echo "$found"
}
shot() { import -window "$1" "$2"; }

wine=$(command -v wine)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot -i >/dev/null 2>&1
# The prefix speaks the caller's language: Japanese when asked.
locale_name=$("$wine" reg query 'HKCU\Control Panel\International' /v LocaleName 2>/dev/null | tr -d '\r' | awk '/LocaleName/ {print $NF}')
case "${LC_ALL:-${LANG:-}}" in
ja_JP*) [ "$locale_name" = ja-JP ] || fail "the Wine prefix's locale is '$locale_name', not ja-JP" ;;
esac
echo "windows_check: a Wine prefix in ${locale_name:-the default locale}"
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v /Public/ | head -n 1)
programs="${user_dir}AppData/Local/Programs/SEALDAY"
menu="${user_dir}AppData/Roaming/Microsoft/Windows/Start Menu/Programs/SEALDAY.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SEALDAY'

# The installer's first pages as a user sees them (kept as screenshots), then
# cancelled: nothing installed.
"$wine" "$setup" >/dev/null 2>&1 &
setup_pid=$!
inst=$(wait_for_window "^SEALDAY $version")
[ -n "$inst" ] || fail "the installer showed no window"
sleep 1.5
import -window root "$work/wine-installer-licence.png"
for _ in $(seq 20); do xdotool windowactivate --sync "$inst" 2>/dev/null && break; sleep 0.5; done
xdotool key Return; sleep 1.5              # 同意する
import -window root "$work/wine-installer-folder.png"
xdotool key Escape                         # キャンセル
for _ in $(seq 60); do kill -0 "$setup_pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$setup_pid" 2>/dev/null && fail "the cancelled installer did not end"
[ ! -e "$programs/sealday.exe" ] || fail "the cancelled installer installed"

# The installer, silently, per user.
timeout 120 "$wine" "$setup" /S
timeout 120 wineserver -w || true
[ -f "$programs/sealday.exe" ] || fail "the installer put no sealday.exe in $programs"
[ -f "$menu" ] || fail "no Start-menu entry"
# A shell link holds its target's path (in UTF-16 or the ANSI code page).
link_text=$(strings -a "$menu"; strings -a -el "$menu")
grep -qi 'Programs\\SEALDAY\\sealday\.exe' <<<"$link_text" ||
    fail "the Start-menu entry does not point at the installed sealday.exe"
# The shortcut starts the program in its own folder, not in a subfolder the
# installer wrote last.
grep -qi 'SEALDAY\\translations' <<<"$link_text" && fail "the Start-menu entry's working folder is translations"
"$wine" reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "no Apps & features entry"
"$wine" reg query "$uninstall_key" /v EstimatedSize >/dev/null 2>&1 || fail "Apps & features has no size"
"$wine" reg query "$uninstall_key" 2>/dev/null | grep -qi 'example' && fail "Apps & features points at an example address"
installed_files=$(cd "$programs" && find . -type f | sort)

# A value of the wrong type, as another program or an old version may leave
# one: the window starts without a word, and the close keeps the key as it was
# aside before it writes text over the value.
"$wine" reg add 'HKCU\Software\SEALDAY\Output' /v Diameter /t REG_DWORD /d 18 /f >/dev/null 2>&1 ||
    fail "could not seed a DWORD Output\\Diameter"

# The installed program on the display: the caption, the stamps, a save.
cd "$work"
"$wine" "$programs/sealday.exe" >/dev/null 2>&1 &
app_pid=$!
cd - >/dev/null
win=$(wait_for_window "^SEALDAY  Ver${version}\$")
[ -n "$win" ] || fail "no window with the caption 'SEALDAY  Ver$version'"

# While the window is open, neither the uninstaller (as Apps & features and
# as a script would run it) nor the installer goes on (silently: exit code 2,
# nothing changed).
set +e
timeout 120 "$wine" "$programs/uninstall.exe" /S >/dev/null 2>&1
uninstall_rc=$?
timeout 120 "$wine" "$programs/uninstall.exe" /S "_?=$(winepath -w "$programs")" >/dev/null 2>&1
uninstall_here_rc=$?
timeout 120 "$wine" "$setup" /S >/dev/null 2>&1
install_rc=$?
set -e
[ "$uninstall_rc" = 2 ] || fail "uninstalling while SEALDAY runs ended with $uninstall_rc, not 2"
[ "$uninstall_here_rc" = 2 ] || fail "uninstalling with _?= while SEALDAY runs ended with $uninstall_here_rc, not 2"
[ "$install_rc" = 2 ] || fail "installing while SEALDAY runs ended with $install_rc, not 2"
[ "$(cd "$programs" && find . -type f | sort)" = "$installed_files" ] || fail "a refused run changed the installed files"
"$wine" reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "a refused uninstall took the entry away"
# The window in front, asked again while the window manager is busy.
activate() {
    for _ in $(seq 20); do
        xdotool windowactivate --sync "$win" 2>/dev/null && return 0
        sleep 0.5
    done
    fail "the window manager could not bring the window to the front"
}
sleep 1
shot "$win" "$work/wine-start.png"
read -r ox oy < <(python3 tools/sealpixels.py locate "$work/wine-start.png")
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep 0.4; }
click $((ox + 108)) $((oy - 15))          # 日付記録
click $((ox + 130)) $((oy + 251))         # 上文字記録
click $((ox + 130)) $((oy + 275))         # 下文字記録
xdotool mousemove --window "$win" $((ox + 250)) $((oy + 300)); sleep 0.3
activate; xdotool key ctrl+c; sleep 0.5 # ｺﾋﾟｰ

# The clipboard: Wine hands the copied picture to X as an image.
targets=$(timeout 10 xclip -selection clipboard -t TARGETS -o 2>/dev/null || true)
grep -qiE 'image/(bmp|png)' <<<"$targets" || fail "no picture on the clipboard (targets: $(echo $targets))"

# Save through the dialog: type a name without an extension.
others() { xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vc "^$win$" || true; }
before=$(others)
click $((ox + 213)) $((oy + 275))         # ﾌｧｲﾙに保存
for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
sleep 1
import -window root "$work/wine-dialog.png"
# The first save opens in the user's documents folder: a bare name lands there.
documents="${user_dir}Documents"
rm -f "$documents/sealday-check.BMP"
xdotool type --delay 30 'sealday-check'
xdotool key Return
for _ in $(seq 100); do [ -s "$documents/sealday-check.BMP" ] && break; sleep 0.1; done
[ -s "$documents/sealday-check.BMP" ] || fail "the first save did not go into the documents folder"
mv "$documents/sealday-check.BMP" "$work/seal.BMP"
sleep 0.5
shot "$win" "$work/wine-window.png"
python3 tools/sealpixels.py compare "$work/wine-window.png" "$work/seal.BMP" "$ox" "$oy" ||
    fail "the window does not show what was saved"

# The same seal from the Linux build: byte for byte.
today=$(date +%Y-%m-%d)
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen "$linux" --date "$today" -o "$work/linux.bmp"
cmp "$work/seal.BMP" "$work/linux.bmp" || fail "the BMP from Wine differs from the Linux build's"

# ﾌｧｲﾙ → PDFに押印: opened through the dialog from a folder with a space in
# its name, a click on the page, Ctrl+S under the suggested Japanese name;
# then on the host: the original's bytes first, qpdf --check clean, and the
# ring where the Linux build puts it for the same place, at the same size.
mkdir -p "$work/pdf in"
python3 tools/sealpixels.py pdf "$work/pdf in/doc 1.pdf"
activate; xdotool key alt+f; sleep 0.5
before=$(others)
xdotool key p                             # PDFに押印(&P)
for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
sleep 1
xdotool type --delay 30 'Z:'"${work//\//\\}"'\pdf in\doc 1.pdf'
xdotool key Return
pdfwin=$(wait_for_window '^PDFに押印 - doc 1.pdf$')
[ -n "$pdfwin" ] || { import -window root "$work/wine-pdf-failed.png"; fail "no PDF window for doc 1.pdf"; }
sleep 2
shot "$pdfwin" "$work/wine-pdf-open.png"
read -r px py pw < <(python3 tools/sealpixels.py page "$work/wine-pdf-open.png")
xdotool mousemove --window "$pdfwin" $((px + pw * 60 / 210)) $((py + pw * 70 / 210)); sleep 0.5
xdotool click 1; sleep 0.5
shot "$pdfwin" "$work/wine-pdf-placed.png"
before=$(others)
xdotool key ctrl+s
for _ in $(seq 100); do [ "$(others)" -gt "$before" ] && break; sleep 0.1; done
sleep 1
import -window root "$work/wine-pdf-save.png"
xdotool key Return                         # the suggested name
stamped="$work/pdf in/doc 1_押印.pdf"
for _ in $(seq 100); do [ -s "$stamped" ] && break; sleep 0.1; done
[ -s "$stamped" ] || fail "no 'doc 1_押印.pdf' beside the original"
sleep 0.5
cmp -s -n "$(stat -c %s "$work/pdf in/doc 1.pdf")" "$work/pdf in/doc 1.pdf" "$stamped" ||
    fail "doc 1_押印.pdf does not begin with the original"
qpdf --check "$stamped" >/dev/null || fail "qpdf --check fails on doc 1_押印.pdf"
read -r at_x at_y < <(python3 tools/sealpixels.py stamp "$stamped")
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen "$linux" --stamp-pdf "$work/pdf in/doc 1.pdf" --date "$today" \
    --at "$at_x,$at_y" -o "$work/linux-stamped.pdf"
for which in wine linux; do
    file=$stamped; [ "$which" = linux ] && file=$work/linux-stamped.pdf
    pdftoppm -r 300 -cropbox -png -singlefile "$file" "$work/$which-page"
    python3 tools/sealpixels.py ink "$work/$which-page.png" 300 >"$work/$which-ink"
done
python3 - "$work/wine-ink" "$work/linux-ink" <<'PY' || fail "the ring from Wine is not where and as large as Linux's"
import sys
wine, linux = ([float(v) for v in open(p).read().split()] for p in sys.argv[1:3])
print("windows_check: ring from Wine at %.2f, %.2f mm, %.2f mm wide; Linux's at %.2f, %.2f mm, %.2f mm wide"
      % (wine[0] + wine[2] / 2, wine[1] + wine[3] / 2, wine[2], linux[0] + linux[2] / 2, linux[1] + linux[3] / 2, linux[2]))
sys.exit(0 if all(abs(a - b) <= 0.1 for a, b in zip(wine, linux)) else 1)
PY
# The selection, then the window: saved, so no question.
for _ in $(seq 20); do xdotool windowactivate --sync "$pdfwin" 2>/dev/null && break; sleep 0.5; done
xdotool key Escape; sleep 0.5; xdotool key Escape
for _ in $(seq 20); do xdotool search --onlyvisible --name '^PDFに押印' >/dev/null 2>&1 || break; sleep 0.5; done
if xdotool search --onlyvisible --name '^PDFに押印' >/dev/null 2>&1; then
    import -window root "$work/wine-pdf-failed.png"
    fail "the PDF window did not close"
fi

# Closing stores the settings in the registry: seven values.
activate; xdotool key alt+F4
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
app_pid=""
timeout 120 wineserver -w || true
values=$("$wine" reg query 'HKCU\Software\SEALDAY' /s 2>/dev/null | tr -d '\r' | grep -c 'REG_SZ' || true)
[ "$values" -ge 7 ] || { "$wine" reg query 'HKCU\Software\SEALDAY' /s >&2 || true; fail "$values settings in the registry, not 7"; }
kept=$("$wine" reg query 'HKCU\Software' 2>/dev/null | tr -d '\r' | grep -i 'SEALDAY\.bad-value-' | head -n 1)
[ -n "$kept" ] || fail "the DWORD Output\\Diameter was not kept aside"
"$wine" reg query "$kept\\Output" /v Diameter 2>/dev/null | grep -q REG_DWORD || fail "$kept does not hold the DWORD as it was"
"$wine" reg query 'HKCU\Software\SEALDAY\Output' /v Diameter 2>/dev/null | grep -q REG_SZ ||
    fail "Output\\Diameter was not replaced by text"

# The command line under Wine writes the Linux command line's bytes, from
# sealday.exe and from `sealday` in cmd (sealday.com), with its exit code.
for args in "--date 2019-05-01 --upper 総務 --lower 田中" "--date-text 26.12.16 --no-lower" \
    "--date 2026-01-05 --date-style era --upper 髙橋 --lower ｽｽﾞｷ"; do
    read -ra a <<<"$args"
    "$wine" "$programs/sealday.exe" "${a[@]}" -o 'Z:'"${work//\//\\}"'\wine-cli.bmp' >/dev/null 2>&1 ||
        fail "sealday.exe $args failed"
    said=$(cd "$programs" && "$wine" cmd /c "sealday $args -o Z:${work//\//\\}\\wine-com.bmp & echo %ERRORLEVEL%" 2>/dev/null | tr -d '\r')
    [ "$said" = 0 ] || fail "sealday $args in cmd ended with '$said'"
    LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen "$linux" "${a[@]}" -o "$work/linux-cli.bmp"
    cmp "$work/wine-cli.bmp" "$work/linux-cli.bmp" || fail "sealday.exe $args: other bytes than Linux"
    cmp "$work/wine-com.bmp" "$work/linux-cli.bmp" || fail "sealday.com $args: other bytes than Linux"
done

# Installing again, even into another folder (/D=), upgrades the install
# where it is: one install, one entry.
elsewhere="${user_dir}SEALDAY-elsewhere"
timeout 120 "$wine" "$setup" /S "/D=$(winepath -w "$elsewhere" 2>/dev/null || echo 'C:\users\Public\SEALDAY-elsewhere')"
timeout 120 wineserver -w || true
[ ! -e "$elsewhere/sealday.exe" ] || fail "a second install went into another folder"
[ -f "$programs/sealday.exe" ] || fail "the upgrade left no sealday.exe in $programs"
location=$("$wine" reg query "$uninstall_key" /v InstallLocation 2>/dev/null | tr -d '\r' | awk '/InstallLocation/ {sub(/.*REG_SZ[ \t]+/, ""); print}')
[ "$location" = "$(winepath -w "$programs")" ] || fail "after the upgrade the entry points at '$location'"

# The uninstaller takes away every file and key the installer made, and has
# done so when it ends.
timeout 120 "$wine" "$programs/uninstall.exe" /S
[ ! -e "$programs" ] || fail "left behind: $(cd "$programs" && find . | head)"
timeout 120 wineserver -w || true
[ ! -e "$menu" ] || fail "the Start-menu entry is left"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the Apps & features entry is left"
[ -n "$installed_files" ]

# A setting of another type than text costs that value only: a REG_BINARY
# Name\Up is copied aside, value and type, and read as its default 氏, with a
# box saying so; Name\Down stays 山田, and the close writes both as text.
# Wine's user.reg keeps text as UTF-16 escapes: 山田 is \x5c71\x7530, 氏 \x6c0f.
check_value_of_another_type() {
    local exe=$1 box
    "$wine" reg delete 'HKCU\Software\SEALDAY' /f >/dev/null 2>&1 || true
    "$wine" reg add 'HKCU\Software\SEALDAY\Name' /v Up /t REG_BINARY /d 0102 /f >/dev/null 2>&1 ||
        fail "could not seed a REG_BINARY Name\\Up"
    "$wine" reg add 'HKCU\Software\SEALDAY\Name' /v Down /t REG_SZ /d '山田' /f >/dev/null 2>&1 ||
        fail "could not seed Name\\Down"
    (cd "$work" && exec "$wine" "$exe" >/dev/null 2>&1) &
    app_pid=$!
    box=$(wait_for_window '^Sealday$')
    [ -n "$box" ] || fail "no box said where the REG_BINARY Name\\Up went"
    sleep 1
    import -window root "$work/wine-bad-value-box.png"
    for _ in $(seq 20); do xdotool windowactivate --sync "$box" 2>/dev/null && break; sleep 0.5; done
    xdotool key Return
    win=$(wait_for_window "^SEALDAY  Ver${version}\$")
    [ -n "$win" ] || fail "no window after the box about Name\\Up"
    activate; xdotool key alt+F4
    for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$app_pid" 2>/dev/null && fail "the window did not close after a REG_BINARY Name\\Up"
    app_pid=""
    timeout 120 wineserver -w || true
    python3 - "$WINEPREFIX/user.reg" <<'PY' || fail "Name\\Up of another type: see above"
import re, sys
sections, name = {}, None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    line = line.rstrip("\n")
    if line.startswith("["):
        name = re.sub(r"\] \d+$", "", line[1:]).replace("\\\\", "\\").lower()
        sections[name] = []
    elif name is not None and line:
        sections[name].append(line)
name_key = sections.get(r"software\sealday\name", [])
kept = [k for k in sections if re.fullmatch(r"software\\sealday\.bad-value-[0-9-]+\\name", k)]
problems = []
if r'"Down"="\x5c71\x7530"' not in name_key: problems.append("Name\\Down is not 山田: %s" % name_key)
if r'"Up"="\x6c0f"' not in name_key: problems.append("Name\\Up is not the text 氏: %s" % name_key)
if len(kept) != 1 or '"Up"=hex:01,02' not in sections[kept[0]]: problems.append("Name\\Up was not kept aside as it was: %s" % kept)
if kept and any(l.startswith('"Down"') for l in sections[kept[0]]): problems.append("Name\\Down was copied too")
for p in problems: print("windows_check: " + p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
}
timeout 120 "$wine" "$setup" /S
timeout 120 wineserver -w || true
check_value_of_another_type "$programs/sealday.exe"

# A PDF held open by another program: the console twin's message says what to do.
cat >"$work/hold.c" <<'HOLD'
#include <windows.h>
/* Holds a file open, sharing nothing, until killed. */
int main(int argc, char **argv) {
    HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, 0, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    Sleep(60000);
    return 0;
}
HOLD
x86_64-w64-mingw32-gcc -O2 -o "$work/hold.exe" "$work/hold.c" || fail "could not build the file holder"
python3 tools/sealpixels.py pdf "$work/in.pdf"
"$wine" "$work/hold.exe" "Z:$work/held.pdf" &
holder=$!
extra_pids+=("$holder")
for _ in $(seq 50); do [ -e "$work/held.pdf" ] && break; sleep 0.2; done
sleep 1
status=0
said=$(timeout 120 "$wine" "$programs/sealday.com" --stamp-pdf "Z:$work/in.pdf" --at 60,70 -o "Z:$work/held.pdf" 2>&1) || status=$?
kill "$holder" 2>/dev/null || true
[ "$status" -ne 0 ] || fail "stamping onto a held file reported success"
case $said in
*ほかのプログラムで開いているときは*) ;;
*) fail "stamping onto a held file did not say what to do: $said" ;;
esac
timeout 120 "$wine" "$programs/uninstall.exe" /S
timeout 120 wineserver -w || true
[ ! -e "$programs" ] || fail "the second uninstall left $programs"

keep_shots
echo "windows_check: installed, stamped, saved the Linux bytes, stamped a PDF as Linux does, stored 7 values, uninstalled cleanly"
