# Services the tests and the demo need, started on this machine only and stopped on exit.
# Source this file; call start_* and register stop_services with trap.

ZARVO_PIDS=()

# Starts Xvfb on the first free display number from 90 and exports DISPLAY.
start_xvfb() {
  local size="${1:-1920x1080x24}"
  local n
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  Xvfb ":$n" -screen 0 "$size" -nolisten tcp -ac +extension XTEST >/tmp/zarvo-xvfb-$n.log 2>&1 &
  ZARVO_PIDS+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then
      echo "[services] Xvfb on $DISPLAY"
      return 0
    fi
    sleep 0.1
  done
  echo "[services] Xvfb did not start" >&2
  return 1
}

stop_services() {
  local p
  for p in "${ZARVO_PIDS[@]:-}"; do
    [ -n "$p" ] && kill "$p" 2>/dev/null || true
  done
  for p in "${ZARVO_PIDS[@]:-}"; do
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
  done
  ZARVO_PIDS=()
}
