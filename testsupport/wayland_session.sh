#!/bin/sh
# Starts a headless sway session with its own session bus, PipeWire, WirePlumber and the
# screen-cast portals in the runtime folder $1 (made and owned by the calling user), then
# prints "ready" and the session's variables and waits until its standard input closes.
# With "mutter" as $4 the compositor is a headless mutter with one virtual monitor and its own
# screen-cast and remote-desktop services, and no portal; with "weston" a headless weston and
# the bus alone.
# $5, when given, is the keyboard layout the compositor takes at its start (an XKB layout such as
# "de"); with "x11" as $6 mutter starts an XWayland as well (sway always starts one).
# Every process it starts ends with it. Run as the unprivileged user (sway refuses root).
set -u
rt=$1
width=${2:-1280}
height=${3:-720}
compositor=${4:-sway}
layout=${5:-}
x11=${6:-}
export XDG_RUNTIME_DIR="$rt" HOME="$rt/home" XDG_CONFIG_HOME="$rt/home/.config"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
[ "$compositor" = mutter ] && XDG_CURRENT_DESKTOP=GNOME
[ "$compositor" = weston ] && XDG_CURRENT_DESKTOP=weston
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
log="$rt/log"
mkdir -p "$log"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT INT TERM
# A compositor with no one to set a layout (a headless mutter has no shell, a headless sway no
# keyboard) takes the US one, whose symbols XKB looks for in the user's own folder first: there
# they are the asked layout's.
if [ -n "$layout" ] && [ "$layout" != us ]; then
  mkdir -p "$XDG_CONFIG_HOME/xkb/symbols"
  printf 'default partial alphanumeric_keys modifier_keys\nxkb_symbols "basic" { include "%s" };\n' "$layout" \
    >"$XDG_CONFIG_HOME/xkb/symbols/us"
fi
fail() { echo "fail $*"; exit 1; }
# Waits (on inotify-less polling of a file the daemon makes) up to 20 s; the caller's own
# wait is on this script's output, not on time.
await() {
  i=0
  while ! eval "$1"; do
    i=$((i + 1))
    [ $i -gt 400 ] && return 1
    sleep 0.05
  done
}

export DBUS_SESSION_BUS_ADDRESS="unix:path=$rt/bus"
cat >"$rt/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$rt/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$rt/bus.conf" --nofork --nopidfile >"$log/dbus" 2>&1 &
pids="$pids $!"
await '[ -S "$rt/bus" ]' || fail "the session bus did not start"
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q true
}

if [ "$compositor" = weston ]; then
  # A compositor that offers neither wlroots' protocols nor a screen cast of its own; the
  # bus can still start the portal on demand, as a desktop's would.
  weston --backend=headless-backend.so --width="$width" --height="$height" --idle-time=0 \
    >"$log/weston" 2>&1 &
  pids="$pids $!"
  await 'ls "$rt"/wayland-[0-9] >/dev/null 2>&1' || fail "weston did not start: $(tail -3 "$log/weston")"
  echo "ready"
  echo "WAYLAND_DISPLAY=$(basename "$(ls "$rt"/wayland-[0-9] | head -1)")"
  echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
  echo "end"
  cat >/dev/null
  exit 0
fi

if [ "$compositor" = mutter ]; then
  pipewire >"$log/pipewire" 2>&1 &
  pids="$pids $!"
  await '[ -S "$rt/pipewire-0" ]' || fail "pipewire did not start"
  wireplumber >"$log/wireplumber" 2>&1 &
  pids="$pids $!"
  # Without the window-map effect: a window is shown at once as its client drew it. With it, a
  # window scales up over its first frames, and a cast that starts among them can keep showing
  # one of them after the window settled.
  nox11=--no-x11
  [ "$x11" = x11 ] && nox11=
  MUTTER_DEBUG_DISABLE_ANIMATIONS=1 mutter --headless --virtual-monitor "${width}x${height}" --wayland $nox11 \
    >"$log/mutter" 2>&1 &
  pids="$pids $!"
  await 'owned org.gnome.Mutter.ScreenCast && owned org.gnome.Mutter.RemoteDesktop' ||
    fail "mutter did not start: $(tail -3 "$log/mutter")"
  await 'ls "$rt"/wayland-[0-9] >/dev/null 2>&1' || fail "mutter made no Wayland socket"
  xw= xauth=
  if [ -z "$nox11" ]; then
    # mutter names XWayland's display in its log; its clients need the display's key file.
    await 'grep -q "Using public X11 display" "$log/mutter"' || fail "mutter started no XWayland"
    xw=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log/mutter" | head -1)
    xauth=$(ls "$rt"/.mutter-Xwaylandauth.* 2>/dev/null | head -1)
  fi
  echo "ready"
  echo "WAYLAND_DISPLAY=$(basename "$(ls "$rt"/wayland-[0-9] | head -1)")"
  echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
  echo "XWAYLAND=$xw"
  echo "XAUTHORITY=$xauth"
  echo "end"
  cat >/dev/null
  exit 0
fi

cat >"$rt/sway.conf" <<CONF
output HEADLESS-1 resolution ${width}x${height} position 0 0 bg #203040 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
xwayland force
seat * hide_cursor 0
CONF
sway -c "$rt/sway.conf" >"$log/sway" 2>&1 &
pids="$pids $!"
await 'ls "$rt"/wayland-[0-9] >/dev/null 2>&1' || fail "sway did not start: $(tail -3 "$log/sway")"
WAYLAND_DISPLAY=$(basename "$(ls "$rt"/wayland-[0-9] | head -1)")
export WAYLAND_DISPLAY
await 'ls "$rt"/sway-ipc.*.sock >/dev/null 2>&1' || fail "sway's IPC did not start"
SWAYSOCK=$(ls "$rt"/sway-ipc.*.sock | head -1)
export SWAYSOCK
output=$(swaymsg -t get_outputs -r | sed -n 's/.*"name": "\([^"]*\)".*/\1/p' | head -1)
[ -n "$output" ] || fail "sway has no output"

cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<CONF
[screencast]
output_name=$output
chooser_type=none
max_fps=60
CONF

pipewire >"$log/pipewire" 2>&1 &
pids="$pids $!"
await '[ -S "$rt/pipewire-0" ]' || fail "pipewire did not start"
wireplumber >"$log/wireplumber" 2>&1 &
pids="$pids $!"
/usr/libexec/xdg-desktop-portal-wlr -l INFO >"$log/portal-wlr" 2>&1 &
pids="$pids $!"
/usr/libexec/xdg-desktop-portal -r >"$log/portal" 2>&1 &
pids="$pids $!"
await 'owned org.freedesktop.portal.Desktop' ||
  fail "the portal did not start: $(tail -3 "$log/portal")"
await 'owned org.freedesktop.impl.portal.desktop.wlr' ||
  fail "the wlroots portal did not start: $(tail -3 "$log/portal-wlr")"
# XWayland's display is in the environment sway gives the programs it starts.
swaymsg exec "echo \$DISPLAY >$rt/xdisplay" >/dev/null
await '[ -s "$rt/xdisplay" ]'
xw=$(cat "$rt/xdisplay" 2>/dev/null)
echo "ready"
echo "WAYLAND_DISPLAY=$WAYLAND_DISPLAY"
echo "SWAYSOCK=$SWAYSOCK"
echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
echo "OUTPUT=$output"
echo "XWAYLAND=$xw"
echo "end"
cat >/dev/null
