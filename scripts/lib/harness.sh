# shellcheck shell=bash
# The headless harness: a private X server, session bus and sound server for tests and
# headless runs. Source this file from bash, then:
#
#   harness_start          start Xvfb, a session bus and PulseAudio; export their variables
#   harness_spawn cmd...   start a command in its own process group (remembered for harness_stop)
#   harness_stop           stop everything started, in reverse order, and remove the temporary dir
#
# Callers install `trap harness_stop EXIT` (harness_stop is idempotent). Nothing started here
# touches the user's own display, bus, sound server or runtime directory.

# Pids of the process groups started (each a group leader), in start order.
_harness_pids=()
HARNESS_DIR=""

_harness_log() { echo "harness: $*" >&2; }

# Polls a condition (a command) every 50 ms for up to $1 seconds.
_harness_wait_for() {
  local deadline=$((SECONDS + $1)); shift
  while :; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    if ((SECONDS > deadline)); then return 1; fi
    sleep 0.05
  done
}

# True while a process (not a zombie) with that pid, or in that process group, exists.
_harness_alive() {
  ps -e -o pid=,pgid=,stat= | awk -v p="$1" '($1 == p || $2 == p) && $3 !~ /^Z/ { f = 1 } END { exit !f }'
}

_harness_fail() {
  local what=$1 log=$2
  _harness_log "$what failed to start"
  if [ -n "$log" ] && [ -s "$log" ]; then sed 's/^/  | /' "$log" >&2; fi
  harness_stop
  return 1
}

# Starts "$@" in a new session (so in its own process group) in the background, with the
# caller's stdin, and records its pid. The pid is the group id: in a shell without job control
# (any script) the background child is no group leader, so setsid does not fork.
harness_spawn() {
  # Asynchronous commands get /dev/null as stdin unless stdin is redirected explicitly.
  # (A closed stdin, as some CI runners leave it, becomes /dev/null.)
  local in
  if { exec {in}<&0; } 2>/dev/null; then
    exec {in}<&-
    setsid "$@" <&0 &
  else
    setsid "$@" </dev/null &
  fi
  HARNESS_LAST_PID=$!
  _harness_pids+=("$HARNESS_LAST_PID")
}

# Sends TERM to a process group (falling back to the process), then KILL after 5 s, and reaps it.
harness_kill_group() {
  local pid=$1
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  if ! _harness_wait_for 5 eval "! _harness_alive $pid"; then
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

_harness_start_xvfb() {
  local log=$HARNESS_DIR/xvfb.log numfile=$HARNESS_DIR/display-number
  # -displayfd: the server picks a free display number itself and writes it once it accepts
  # connections, so concurrent harnesses never race for a number.
  harness_spawn Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
    +extension Composite +extension DAMAGE +extension RANDR +extension MIT-SHM \
    3>"$numfile" </dev/null >"$log" 2>&1
  local pid=$HARNESS_LAST_PID
  _harness_wait_for 30 eval "grep -q '[0-9]' '$numfile' || ! _harness_alive $pid" || true
  if ! grep -q '[0-9]' "$numfile"; then
    _harness_fail "Xvfb" "$log"; return 1
  fi
  DISPLAY=":$(tr -dc '0-9' <"$numfile")"
  export DISPLAY
  if ! _harness_alive "$pid" || ! _harness_wait_for 30 xdpyinfo; then
    _harness_fail "Xvfb on $DISPLAY" "$log"; return 1
  fi
}

_harness_start_dbus() {
  local log=$HARNESS_DIR/dbus.log conf=$HARNESS_DIR/dbus/session.conf
  mkdir -p "$HARNESS_DIR/dbus/services"
  cat >"$conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$HARNESS_DIR/dbus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$HARNESS_DIR/dbus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  harness_spawn dbus-daemon --config-file="$conf" --nofork --nopidfile \
    --print-address=3 3>"$HARNESS_DIR/dbus/address" </dev/null >"$log" 2>&1
  local pid=$HARNESS_LAST_PID
  _harness_wait_for 30 eval "grep -q '^unix:' '$HARNESS_DIR/dbus/address' || ! _harness_alive $pid" || true
  if ! grep -q '^unix:' "$HARNESS_DIR/dbus/address"; then
    _harness_fail "dbus-daemon" "$log"; return 1
  fi
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$HARNESS_DIR/dbus/address")
  export DBUS_SESSION_BUS_ADDRESS
  if ! _harness_wait_for 30 dbus-send --session --print-reply --dest=org.freedesktop.DBus \
       /org/freedesktop/DBus org.freedesktop.DBus.GetId; then
    _harness_fail "dbus-daemon at $DBUS_SESSION_BUS_ADDRESS" "$log"; return 1
  fi
}

_harness_start_pulse() {
  local dir=$HARNESS_DIR/pulse log=$HARNESS_DIR/pulse.log
  mkdir -p "$dir/home" "$dir/state"
  chmod 0700 "$dir" "$dir/home" "$dir/state"
  cat >"$dir/default.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=tarvo_null sink_properties=device.description=tarvo_null
load-module module-sine-source source_name=tarvo_sine_440 rate=48000 frequency=440
load-module module-sine-source source_name=tarvo_sine_880 rate=48000 frequency=880
set-default-sink tarvo_null
set-default-source tarvo_sine_440
EOF
  printf 'autospawn = no\n' >"$dir/client.conf"
  # -n: no default script, only the modules above. Root gets a warning, not a refusal, as
  # long as --system is not given. HOME and the state path point into the temporary dir so the
  # server's cookie and databases never land in the user's home.
  harness_spawn env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" \
    PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" \
    pulseaudio -n -F "$dir/default.pa" --daemonize=no --system=false --exit-idle-time=-1 \
    --use-pid-file=no --disallow-exit --high-priority=no --realtime=no --log-target=stderr \
    </dev/null >"$log" 2>&1
  local pid=$HARNESS_LAST_PID
  export PULSE_SERVER="unix:$dir/native"
  export PULSE_CLIENTCONFIG="$dir/client.conf"
  export PULSE_COOKIE="$dir/home/.config/pulse/cookie"
  _harness_wait_for 30 eval "pactl info || ! _harness_alive $pid" || true
  if ! pactl info >/dev/null 2>&1; then
    _harness_fail "PulseAudio" "$log"; return 1
  fi
  if ! pactl list short sources | grep -q tarvo_sine_880; then
    _harness_fail "PulseAudio (sine sources missing)" "$log"; return 1
  fi
}

harness_start() {
  local missing=() tool
  for tool in Xvfb xdpyinfo dbus-daemon dbus-send pulseaudio pactl setsid ps; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    _harness_log "missing tools: ${missing[*]} (run scripts/install-deps)"
    return 1
  fi

  HARNESS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-harness.XXXXXX")
  chmod 0700 "$HARNESS_DIR"
  export TARVO_HARNESS_DIR=$HARNESS_DIR

  # A private runtime dir and XDG base dirs first, so nothing below (or in the tests) reaches
  # the user's session through them.
  mkdir -p "$HARNESS_DIR/runtime" "$HARNESS_DIR/xdg/config" "$HARNESS_DIR/xdg/data" \
    "$HARNESS_DIR/xdg/cache" "$HARNESS_DIR/xdg/state"
  chmod 0700 "$HARNESS_DIR/runtime"
  export XDG_RUNTIME_DIR=$HARNESS_DIR/runtime
  export XDG_CONFIG_HOME=$HARNESS_DIR/xdg/config
  export XDG_DATA_HOME=$HARNESS_DIR/xdg/data
  export XDG_CACHE_HOME=$HARNESS_DIR/xdg/cache
  export XDG_STATE_HOME=$HARNESS_DIR/xdg/state
  unset WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER

  _harness_start_xvfb || return 1
  _harness_start_dbus || return 1
  _harness_start_pulse || return 1

  export QT_QPA_PLATFORM=offscreen
  export TARVO_HARNESS=1
  _harness_log "up: DISPLAY=$DISPLAY, bus $DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER=$PULSE_SERVER"
}

harness_stop() {
  local i
  for ((i = ${#_harness_pids[@]} - 1; i >= 0; i--)); do
    harness_kill_group "${_harness_pids[i]}"
  done
  _harness_pids=()
  if [ -n "$HARNESS_DIR" ] && [ -d "$HARNESS_DIR" ]; then
    rm -rf "$HARNESS_DIR"
  fi
  HARNESS_DIR=""
}
