#!/usr/bin/env bash
# Runs a command inside a private headless Wayland desktop and tears it down afterwards:
#   stack.sh gnome|sway|portal WxH BUILD_DIR -- command args...
# gnome: mutter --headless with a virtual monitor, PipeWire and WirePlumber on a private session
#        bus (GNOME's own screen-cast and remote-desktop interfaces).
# sway:  sway's headless backend (run as an unprivileged user when we are root: sway refuses
#        root), PipeWire, WirePlumber, xdg-desktop-portal and xdg-desktop-portal-wlr set to cast
#        HEADLESS-1 without a chooser (with the test shim for software rendering, BUILD_DIR has it).
# portal: no compositor: PipeWire and WirePlumber on a bus that starts no service by itself, for a
#        test that puts its own stand-in for the desktop portal there (portal_stub.py).
# The command gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
# XDG_SESSION_TYPE=wayland, ZARVO_WL_DESKTOP (the desktop's name) and, on sway, SWAYSOCK. Exit 77 when the desktop cannot be started here (missing programs).
set -u
kind=$1 size=$2 build=$3
shift 3
[ "${1:-}" = "--" ] && shift

skip() { echo "stack.sh: $*; skipped" >&2; exit 77; }
need() { command -v "$1" >/dev/null 2>&1 || [ -x "$1" ] || skip "$1 is not installed"; }
need pipewire; need wireplumber; need dbus-daemon; need gdbus
case $kind in
  gnome) need mutter ;;
  sway) need sway; need /usr/libexec/xdg-desktop-portal; need /usr/libexec/xdg-desktop-portal-wlr ;;
  portal) /usr/bin/python3 -c 'import gi; gi.require_version("Gio", "2.0")' 2>/dev/null \
            || skip "python3-gi is not installed" ;;
  *) echo "stack.sh: unknown desktop $kind" >&2; exit 2 ;;
esac

W=$(mktemp -d /tmp/zarvo-wl.XXXXXX)
mkdir -m 0700 "$W/run"
pids=()
cleanup() {
  # sway under runuser: runuser does not pass the signal on; stop sway itself, runuser follows.
  if [ -n "${runuser_pid:-}" ]; then
    for p in $(ps -o pid= --ppid "$runuser_pid" 2>/dev/null); do kill "$p" 2>/dev/null; done
  fi
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do
    for _ in $(seq 20); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null
  done
  [ -f "$W/dbus.pid" ] && kill "$(cat "$W/dbus.pid")" 2>/dev/null
  if [ "${ZARVO_WL_KEEP:-}" = "1" ]; then echo "stack.sh: logs kept in $W" >&2; return; fi
  # The document portal (started by the desktop portal) leaves with the bus, unmounting its
  # folder in the run directory a moment later: until then that folder cannot be removed.
  for _ in $(seq 40); do rm -rf "$W" 2>/dev/null && break; sleep 0.1; done
}
trap cleanup EXIT
wait_for() {  # wait_for TENTHS COMMAND...: polls until the command succeeds
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# XDG_STATE_HOME: the portal's restore tokens of the run stay in the run.
export XDG_RUNTIME_DIR=$W/run XDG_SESSION_TYPE=wayland XDG_STATE_HOME=$W/state
export DBUS_SESSION_BUS_ADDRESS=unix:path=$W/run/bus ZARVO_WL_DESKTOP=$kind
unset DISPLAY
bus_config=(--session)
if [ "$kind" = portal ]; then
  # No service directories: nothing but the test's stand-in may own the portal's name (the real
  # portal would otherwise be started by the first call to a name nobody owns).
  cat >"$W/bus.conf" <<EOF
<busconfig><type>session</type><listen>$DBUS_SESSION_BUS_ADDRESS</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
EOF
  bus_config=(--config-file="$W/bus.conf")
fi
dbus-daemon "${bus_config[@]}" --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid >"$W/dbus.pid" 2>"$W/dbus.log" \
  || skip "the session bus did not start"
pipewire >"$W/pipewire.log" 2>&1 & pids+=($!)
wait_for 50 test -S "$W/run/pipewire-0" || { cat "$W/pipewire.log" >&2; skip "PipeWire did not start"; }
wireplumber >"$W/wireplumber.log" 2>&1 & pids+=($!)

case $kind in
gnome)
  export WAYLAND_DISPLAY=wayland-0 XDG_CURRENT_DESKTOP=GNOME
  mutter --headless --wayland --no-x11 --wayland-display=wayland-0 --virtual-monitor "$size" \
    >"$W/mutter.log" 2>&1 & pids+=($!)
  wait_for 100 gdbus introspect --session -d org.gnome.Mutter.RemoteDesktop -o /org/gnome/Mutter/RemoteDesktop \
    || { tail -20 "$W/mutter.log" >&2; skip "mutter did not start"; }
  ;;
sway)
  export XDG_CURRENT_DESKTOP=sway
  mkdir -m 0700 "$W/swayrun"
  printf 'output HEADLESS-1 resolution %s position 0 0 bg #000000 solid_color\ndefault_border none\n' "$size" >"$W/sway.conf"
  printf '[screencast]\noutput_name=HEADLESS-1\nchooser_type=none\nmax_fps=30\n' >"$W/xdpw.conf"
  if [ "$(id -u)" = 0 ]; then
    user=${ZARVO_WL_USER:-zarvo-wl}
    id "$user" >/dev/null 2>&1 || skip "sway refuses root and user $user does not exist (scripts/setup makes it)"
    chown "$user" "$W/swayrun"; chmod 0755 "$W"
    runuser -u "$user" -- env XDG_RUNTIME_DIR="$W/swayrun" WLR_BACKENDS=headless WLR_RENDERER=pixman \
      WLR_LIBINPUT_NO_DEVICES=1 sway -c "$W/sway.conf" >"$W/sway.log" 2>&1 & pids+=($!)
    runuser_pid=$!
  else
    env XDG_RUNTIME_DIR="$W/swayrun" WLR_BACKENDS=headless WLR_RENDERER=pixman \
      sway -c "$W/sway.conf" >"$W/sway.log" 2>&1 & pids+=($!)
  fi
  export WAYLAND_DISPLAY=$W/swayrun/wayland-1
  wait_for 50 test -S "$WAYLAND_DISPLAY" || { tail -20 "$W/sway.log" >&2; skip "sway did not start"; }
  chmod 0777 "$WAYLAND_DISPLAY" 2>/dev/null
  # sway's IPC socket, for swaymsg (e.g. to change the output's mode in a test).
  wait_for 50 sh -c "ls $W/swayrun/sway-ipc.*.sock" || { tail -20 "$W/sway.log" >&2; skip "sway has no IPC socket"; }
  SWAYSOCK=$(ls "$W"/swayrun/sway-ipc.*.sock | head -1)
  export SWAYSOCK
  shim=$build/tests/wayland/libzarvo_xdpw_shim.so
  LD_PRELOAD=$shim /usr/libexec/xdg-desktop-portal-wlr -c "$W/xdpw.conf" >"$W/xdpw.log" 2>&1 & pids+=($!)
  /usr/libexec/xdg-desktop-portal >"$W/xdp.log" 2>&1 & pids+=($!)
  wait_for 100 sh -c 'gdbus introspect --session -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop | grep -q ScreenCast' \
    || { tail -20 "$W/xdp.log" >&2; skip "the desktop portal did not start"; }
  ;;
portal)
  export XDG_CURRENT_DESKTOP=KDE
  ;;
esac

"$@"
rc=$?
if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then
  for f in "$W"/*.log; do echo "---- $(basename "$f") (last lines)" >&2; tail -15 "$f" >&2; done
fi
exit $rc
