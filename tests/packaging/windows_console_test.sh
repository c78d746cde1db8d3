#!/usr/bin/env bash
# sealday.com, the console twin, as cmd runs it in the program's folder:
# `sealday` finds it before sealday.exe (a console program, where sealday.exe
# is a windowed one), its output arrives and %ERRORLEVEL% is its exit code,
# in cmd and in a batch file; its seals, into a file and through a pipe, are
# the Linux build's bytes.
#   windows_console_test.sh WINDOWS-BUILD LINUX-SEALDAY
set -euo pipefail
build=$(cd "$1" && pwd)
linux=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(sealday VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -x "$linux" ] || { echo "FAIL: no Linux sealday at '$linux' (scripts/windows.sh sets SEALDAY_HOST_SEALDAY)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# cmd's own exit code is no part of what is checked: what it prints is.
cmd() { (cd "$build/bin" && { "$build/wine-run" cmd /c "$1" || true; } | tr -d '\r'); }
win() { echo "Z:${1//\//\\}"; }

subsystem() { x86_64-w64-mingw32-objdump -p "$1" | awk '/^Subsystem/ {print $2}'; }
[ "$(subsystem "$build/bin/sealday.com")" = 00000003 ] || fail "sealday.com is no console program"
[ "$(subsystem "$build/bin/sealday.exe")" = 00000002 ] || fail "sealday.exe is no windowed program"
case $(cmd 'echo %PATHEXT%') in
.COM\;*|.com\;*) ;;
*) fail "PATHEXT does not list .COM first" ;;
esac

# What cmd prints | the command line
cases=("sealday $version"$'\n'"0|sealday --version & echo %ERRORLEVEL%"
       "2|sealday --no-such-option 2>nul & echo %ERRORLEVEL%")
for case in "${cases[@]}"; do
    expected=${case%%|*} line=${case#*|}
    said=$(cmd "$line")
    [ "$said" = "$expected" ] || fail "cmd /c \"$line\" printed '$said', not '$expected'"
done
printf '@sealday --no-such-option 2>nul\r\n@if errorlevel 1 echo failed with %%ERRORLEVEL%%\r\n' >"$work/run.bat"
said=$(cmd "$(win "$work/run.bat")")
[ "$said" = "failed with 2" ] || fail "a batch file saw '$said', not 'failed with 2'"

seal=(--date 2019-05-01 --upper 総務 --lower 田中)
LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen "$linux" "${seal[@]}" -o "$work/linux.bmp"
said=$(cmd "sealday ${seal[*]} -o $(win "$work/twin.bmp") & echo %ERRORLEVEL%")
[ "$said" = 0 ] || fail "the seal into a file ended with '$said'"
cmp "$work/twin.bmp" "$work/linux.bmp" || fail "sealday.com's seal differs from the Linux build's"
cmd "sealday ${seal[*]} --format bmp -o - > $(win "$work/piped.bmp")" >/dev/null
cmp "$work/piped.bmp" "$work/linux.bmp" || fail "sealday.com's seal through a pipe differs from the Linux build's"
echo "sealday.com: found by cmd before sealday.exe, waited for with its exit code, the Linux build's bytes"
