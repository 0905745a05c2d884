# Services the tests and the demo need, started on this machine only and stopped on exit.
# Source this file; call start_* and register stop_services with trap.

ZARVO_PIDS=()
ZARVO_TMPDIRS=()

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
  for p in "${ZARVO_TMPDIRS[@]:-}"; do
    [ -n "$p" ] && rm -rf "$p"
  done
  ZARVO_TMPDIRS=()
}

# Starts coturn (STUN and TURN on port 3478, which the clients' URLs fix) on the first loopback
# address 127.0.0.x whose port 3478 is free, with a user and password made up now (never stored
# in the repository). Exports ZARVO_TURN_HOST/USER/PASS and ZARVO_STUN for the clients.
start_coturn() {
  if ! command -v turnserver >/dev/null 2>&1; then
    echo "[services] turnserver not installed (package coturn)" >&2
    return 1
  fi
  local listening host="" x
  listening=$(ss -Hlnut 2>/dev/null | awk '{print $5}')
  if echo "$listening" | grep -qE '^(0\.0\.0\.0|\*|\[::\]):3478$'; then
    echo "[services] port 3478 is taken on every address" >&2
    return 1
  fi
  for x in $(seq 1 60); do
    if ! echo "$listening" | grep -qx "127.0.0.$x:3478"; then host="127.0.0.$x"; break; fi
  done
  [ -n "$host" ] || { echo "[services] no free loopback address for coturn" >&2; return 1; }
  local dir user pass
  dir=$(mktemp -d /tmp/zarvo-turn.XXXXXX)
  ZARVO_TMPDIRS+=("$dir")
  user=$(tr -dc 'a-z' </dev/urandom | head -c 6 || true)
  pass=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  # The credential goes into a private file, not onto the command line (visible to ps).
  (
    umask 077
    printf '%s\n' "listening-ip=$host" "relay-ip=$host" "listening-port=3478" \
      "min-port=49152" "max-port=65535" "lt-cred-mech" "user=$user:$pass" "realm=zarvo" \
      "fingerprint" "no-cli" "no-tls" "no-dtls" "no-multicast-peers" "allow-loopback-peers" \
      "no-software-attribute" "pidfile=$dir/turnserver.pid" "log-file=$dir/turnserver.log" \
      "simple-log" "userdb=$dir/turndb" >"$dir/turnserver.conf"
  )
  turnserver -c "$dir/turnserver.conf" >"$dir/stdout.log" 2>&1 &
  ZARVO_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    if ss -Hlnut 2>/dev/null | awk '{print $5}' | grep -qx "$host:3478"; then
      export ZARVO_TURN_HOST="$host" ZARVO_TURN_USER="$user" ZARVO_TURN_PASS="$pass"
      export ZARVO_STUN="stun:$host:3478"
      ZARVO_TURN_DIR="$dir"
      echo "[services] coturn on $host:3478 (log $dir/turnserver.log)"
      return 0
    fi
    sleep 0.1
  done
  echo "[services] coturn did not start; see $dir" >&2
  return 1
}

# Starts zarvo-server on a free loopback port with temporary database, releases and logs
# directories. Exports ZARVO_TEST_SERVER_URL (ws://127.0.0.1:PORT) and ZARVO_TEST_SERVER_DIR.
start_server() {
  local bin="${1:-${ZARVO_BUILD_DIR:-build}/server/zarvo-server}"
  if [ ! -x "$bin" ]; then
    echo "[services] $bin not built; no signaling server" >&2
    return 1
  fi
  local dir
  dir=$(mktemp -d /tmp/zarvo-server.XXXXXX)
  ZARVO_TMPDIRS+=("$dir")
  "$bin" serve --listen 127.0.0.1 --port 0 --port-file "$dir/port" --db "$dir/server.db" \
    --releases "$dir/releases" --logs "$dir/logs" >"$dir/server.log" 2>&1 &
  ZARVO_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    if [ -s "$dir/port" ]; then
      export ZARVO_TEST_SERVER_URL="ws://127.0.0.1:$(cat "$dir/port")"
      export ZARVO_TEST_SERVER_DIR="$dir"
      echo "[services] zarvo-server at $ZARVO_TEST_SERVER_URL (log $dir/server.log)"
      return 0
    fi
    sleep 0.1
  done
  echo "[services] zarvo-server did not start; see $dir/server.log" >&2
  return 1
}
