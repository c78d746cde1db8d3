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

# Xvfb picks a free display itself and writes its number once it accepts
# connections: no race with other servers on this shared machine, whose
# sockets need not be visible in our /tmp.
start_xvfb() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "${SCREEN_SIZE:-800x600}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 600); do
        grep -q '[0-9]' "$work/display" 2>/dev/null && return 0
        kill -0 "$xvfb_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    return 1
}
start_xvfb || start_xvfb || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -dc 0-9 <"$work/display")"

# Fresh settings, none of the user's.
export XDG_CONFIG_HOME="$work/config" HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A window manager, as on a desktop: frames, maximise, minimise.
# Ready once it says what it supports (xdotool's window activation asks).
wm_ready() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
        xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW
}
# On a loaded machine openbox may give up before the display answers it;
# it is started again then, and what it said is shown if it never comes up.
start_wm() {
    openbox >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 300); do
        wm_ready && return 0
        kill -0 "$wm_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    kill "$wm_pid" 2>/dev/null
    return 1
}
start_wm || start_wm || start_wm || {
    echo "openbox did not start on display $DISPLAY within 30 s:" >&2
    cat "$work/openbox.log" >&2
    exit 1
}

# The caption's version is the build's own.
version=$(build/default/src/app/sealday --version | cut -d' ' -f2)

# Starts SEALDAY and sets $win to its window.
start_sealday() {
    build/default/src/app/sealday >/dev/null 2>&1 &
    app_pid=$!
    win=$(timeout 20 xdotool search --sync --onlyvisible --name "^SEALDAY  Ver${version}\$" | head -n 1)
    sleep 0.5
}
