# Sourced by the real-display checks: a fresh Xvfb display with the openbox
# window manager, fresh settings in a temporary folder ($work), and cleanup of
# everything started on exit. Runs in the caller's locale. Set SCREEN_SIZE before sourcing to change 800x600.
work=$(mktemp -d)
# The desktop's language as the caller set it (LANG=ja_JP.UTF-8 for a
# Japanese desktop): the locale is made when the machine lacks it.
for name in "${LC_ALL:-}" "${LANG:-}"; do
    case $name in
    *_*.UTF-8) sealday_install_packages locales >/dev/null && sealday_make_locales "$name" ;;
    esac
done
app_pid=""
xvfb_pid=""
wm_pid=""
extra_pids=()
cleanup() {
    for pid in $app_pid "${extra_pids[@]}" $wm_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 "${SCREEN_SIZE:-800x600}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

# Fresh settings, none of the user's.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A window manager, as on a desktop: frames, maximise, minimise.
openbox >/dev/null 2>&1 &
wm_pid=$!
# Ready once it says what it supports (xdotool's window activation asks).
wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW
}
for _ in $(seq 300); do wm_ready && break; sleep 0.1; done
wm_ready || { echo "openbox did not start on display $DISPLAY within 30 s" >&2; exit 1; }

# The caption's version is the build's own.
version=$(build/default/src/app/sealday --version | cut -d' ' -f2)

# Starts SEALDAY and sets $win to its window.
start_sealday() {
    build/default/src/app/sealday >/dev/null 2>&1 &
    app_pid=$!
    win=$(timeout 20 xdotool search --sync --onlyvisible --name "^SEALDAY  Ver${version}\$" | head -n 1)
    sleep 0.5
}
