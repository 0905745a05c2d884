#!/usr/bin/env bash
# Six controllers at once on one direct host: each gets pictures, and each leaves on time. (Each
# streaming session once held a thread of a pool as large as the machine's cores: on two cores
# the fifth controller got no video and its close waited.)
# Usage: many_controllers.sh ZARVO_CLI   (needs $DISPLAY for the host's injector)
# Only the direct path counts here: no TURN server (ZARVO_NO_TURN).
set -uo pipefail
cli="$1"
n=6
work="$(mktemp -d /tmp/zarvo-many.XXXXXX)"
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A free port can be taken by a test running beside this one before the host binds it: a host
# that could not bind ends at once, and another port is tried.
started=0
for _ in 1 2 3 4 5; do
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  ZARVO_NO_TURN=1 ZARVO_TEST_PATTERN=1 ZARVO_SW_ENC=1 ZARVO_LOOPBACK_ONLY=1 \
    "$cli" share --direct "$port" --pwd many-pw --width 640 --duration 60 >"$work/host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1 100); do
    grep -q 'sharing directly' "$work/host.log" && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q 'sharing directly' "$work/host.log"; then
    started=1
    break
  fi
  kill "$host_pid" 2>/dev/null
  wait "$host_pid" 2>/dev/null
  host_pid=""
done
[ "$started" = 1 ] || { cat "$work/host.log"; echo "host did not start"; exit 1; }

pids=()
for i in $(seq 1 "$n"); do
  ZARVO_NO_TURN=1 ZARVO_LOOPBACK_ONLY=1 timeout 40 "$cli" connect "127.0.0.1:$port" --pwd many-pw --duration 8 \
    >"$work/c$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in $(seq 1 "$n"); do
  wait "${pids[$((i - 1))]}"
  rc=$?
  # Pictures arrived when some second counted any.
  if [ "$rc" -ne 0 ] || ! grep -Eq '^fps=[1-9]' "$work/c$i.log"; then
    echo "controller $i: exit $rc, no pictures or no clean end"
    tail -n 20 "$work/c$i.log"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "--- host"
  tail -n 40 "$work/host.log"
  exit 1
fi
echo "all $n controllers got pictures and left on time"
