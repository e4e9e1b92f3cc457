#!/usr/bin/env bash
# Runs a command in a desktop session of its own, found the way a program started with a bare
# environment finds the user's session, without touching the machine's real one:
#   in-desktop-session.sh <fake user manager> <command...>
#
# In a private mount namespace, /run/user is a fresh tmpfs that holds only the runtime folder
# /run/user/<uid> (0700) with a session bus of its own at "bus", and the fake user manager on
# that bus exports the harness's DISPLAY as a desktop exports it to the systemd user manager.
# The command gets DBUS_SESSION_BUS_ADDRESS of that bus and TARVO_TEST_RUNTIME_DIR (the runtime
# folder). Root gets a plain mount namespace; other users a user namespace too, in which they
# are root (so the runtime folder is /run/user/0 there). Exits 77 (skipped) where this system
# gives no mount namespace.
set -euo pipefail

# How long the bus and the user manager may take to come up: generous for a loaded machine.
readonly START_TIMEOUT_TENTHS=300

if [ "${1:-}" != --inside ]; then
  : "${DISPLAY:?run it inside the harness, which provides the display}"
  map=()
  [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
  if ! unshare --mount --propagation private "${map[@]}" true 2>/dev/null; then
    echo "$0: skipped: unshare cannot make a private mount namespace here" >&2
    exit 77
  fi
  exec unshare --mount --propagation private "${map[@]}" -- bash "$0" --inside "$@"
fi
shift
manager=$1
shift

# Waits until a command succeeds, polling every tenth of a second.
wait_for() {
  local tenths=0
  until "$@"; do
    tenths=$((tenths + 1))
    if [ "$tenths" -ge "$START_TIMEOUT_TENTHS" ]; then
      return 1
    fi
    sleep 0.1
  done
}

# A /run/user that this namespace alone sees; a system without one gets a fresh /run.
if [ -d /run/user ]; then
  mount -t tmpfs -o mode=0755 tarvo-test-run-user /run/user
else
  mount -t tmpfs -o mode=0755 tarvo-test-run /run
  mkdir /run/user
fi
runtime=/run/user/$(id -u)
mkdir -m 0700 "$runtime"

work=$(mktemp -d)
pids=()
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The system's session bus configuration, listening where a desktop's bus listens.
dbus-daemon --session --address="unix:path=$runtime/bus" --nofork --nopidfile --print-address=3 \
  3>"$work/address" </dev/null >"$work/bus.log" 2>&1 &
pids+=($!)
if ! wait_for grep -q '^unix:' "$work/address"; then
  echo "$0: the session bus did not start:" >&2
  cat "$work/bus.log" >&2
  exit 1
fi
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/address")
export DBUS_SESSION_BUS_ADDRESS

"$manager" "DISPLAY=$DISPLAY" </dev/null >"$work/manager.out" &
pids+=($!)
if ! wait_for grep -q '^ready' "$work/manager.out"; then
  echo "$0: the user manager did not start" >&2
  exit 1
fi

export TARVO_TEST_RUNTIME_DIR=$runtime
status=0
"$@" || status=$?
exit "$status"
