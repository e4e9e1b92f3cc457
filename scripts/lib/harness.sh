# shellcheck shell=bash
# The headless harness: a private X server, session bus and sound server for tests and
# headless runs. Source this file from bash, then:
#
#   harness_start          start Xvfb, a session bus and PulseAudio; export their variables
#   harness_spawn cmd...   start a command in its own process group (remembered for harness_stop)
#   harness_stop           stop everything started, in reverse order, and remove the temporary dir
#   harness_trap_exit      stop the harness on every exit path, and say why whenever the script's
#                          exit status is not HARNESS_COMMAND_STATUS (the caller sets it once its
#                          command has ended)
#
# Callers install `harness_trap_exit` (or `trap harness_stop EXIT`; harness_stop is idempotent and
# never fails, so it cannot change the status a script exits with). Nothing started here touches
# the user's own display, bus, sound server or runtime directory.

# Pids of the process groups started (each a group leader), in start order.
_harness_pids=()
HARNESS_DIR=""

_harness_log() { echo "harness: $*" >&2; }

# Polls a condition (a command) every 50 ms for up to $1 seconds: often enough that start-up is
# not slowed, rarely enough that the polling itself costs nothing next to the servers.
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

# How long a server may take to come up: each is ready in well under a second, a loaded CI
# runner may take many times that, and a server that has not come up by then never will.
_harness_start_timeout_seconds=30

# Grace between TERM and KILL: long enough for a server or a test program to flush and leave on
# its own (they take well under a second), short enough that a hung one does not hold up the run.
_harness_kill_grace_seconds=5

# Sends TERM to a process group (falling back to the process), then KILL after the grace, and
# reaps it.
harness_kill_group() {
  local pid=$1
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  if ! _harness_wait_for "$_harness_kill_grace_seconds" eval "! _harness_alive $pid"; then
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# Pids of processes that run with this harness's environment (TARVO_HARNESS_DIR exactly as
# exported here) although they left its process groups: programs started detached, in a
# session of their own. /proc/<pid>/environ holds the environment a program was started with,
# so this shell, which exported the variable itself, is never among them; the grep that looks
# finds itself, and is gone by the time its list is read.
_harness_strays() {
  local files file pid
  files=$(grep -lzxF "TARVO_HARNESS_DIR=$HARNESS_DIR" /proc/[0-9]*/environ 2>/dev/null)
  while read -r file; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    if [ -n "$pid" ] && [ -d "/proc/$pid" ]; then echo "$pid"; fi
  done <<<"$files"
  return 0
}

# Stops the strays: they would outlive the servers they were started against and keep writing
# into the temporary dir while it is being removed.
_harness_stop_strays() {
  local strays pid named=()
  strays=$(_harness_strays)
  [ -n "$strays" ] || return 0
  for pid in $strays; do named+=("$pid ($(cat "/proc/$pid/comm" 2>/dev/null))"); done
  _harness_log "stopping processes that left the harness's process groups: ${named[*]}"
  for pid in $strays; do kill -TERM "$pid" 2>/dev/null; done
  for pid in $strays; do
    if ! _harness_wait_for "$_harness_kill_grace_seconds" eval "! _harness_alive $pid"; then
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  return 0
}

_harness_start_xvfb() {
  local log=$HARNESS_DIR/xvfb.log numfile=$HARNESS_DIR/display-number
  # -displayfd: the server picks a free display number itself and writes it once it accepts
  # connections, so concurrent harnesses never race for a number.
  # TARVO_HARNESS_SCREEN: another screen size, for a test that needs one larger than Full HD.
  harness_spawn Xvfb -displayfd 3 -screen 0 "${TARVO_HARNESS_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
    +extension Composite +extension DAMAGE +extension RANDR +extension MIT-SHM \
    3>"$numfile" </dev/null >"$log" 2>&1
  local pid=$HARNESS_LAST_PID
  _harness_wait_for "$_harness_start_timeout_seconds" eval "grep -q '[0-9]' '$numfile' || ! _harness_alive $pid" || true
  if ! grep -q '[0-9]' "$numfile"; then
    _harness_fail "Xvfb" "$log"; return 1
  fi
  DISPLAY=":$(tr -dc '0-9' <"$numfile")"
  export DISPLAY
  if ! _harness_alive "$pid" || ! _harness_wait_for "$_harness_start_timeout_seconds" xdpyinfo; then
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
  _harness_wait_for "$_harness_start_timeout_seconds" eval "grep -q '^unix:' '$HARNESS_DIR/dbus/address' || ! _harness_alive $pid" || true
  if ! grep -q '^unix:' "$HARNESS_DIR/dbus/address"; then
    _harness_fail "dbus-daemon" "$log"; return 1
  fi
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$HARNESS_DIR/dbus/address")
  export DBUS_SESSION_BUS_ADDRESS
  if ! _harness_wait_for "$_harness_start_timeout_seconds" dbus-send --session --print-reply --dest=org.freedesktop.DBus \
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
  _harness_wait_for "$_harness_start_timeout_seconds" eval "pactl info || ! _harness_alive $pid" || true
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

# Never fails and never exits: it runs from EXIT traps, where a failing command under `set -e`
# would silently replace the script's exit status with its own. What it cannot do is logged.
harness_stop() {
  local - i error
  set +e
  for ((i = ${#_harness_pids[@]} - 1; i >= 0; i--)); do
    harness_kill_group "${_harness_pids[i]}"
  done
  _harness_pids=()
  if [ -n "$HARNESS_DIR" ]; then
    _harness_stop_strays
    # A process that was still on its way out may have written one last file between rm's
    # listing and its removal of the folder: try again, a few times.
    for _ in 1 2 3 4 5; do
      [ -e "$HARNESS_DIR" ] || break
      error=$(rm -rf -- "$HARNESS_DIR" 2>&1) && break
      sleep 0.2
    done
    if [ -e "$HARNESS_DIR" ]; then
      _harness_log "could not remove $HARNESS_DIR: ${error:-unknown reason}"
    fi
  fi
  HARNESS_DIR=""
  return 0
}

# Installs the exit handling for a script that runs a command inside the harness: on every exit
# path (normal end, failure, INT, TERM, HUP) the harness is stopped, and the script says why
# whenever its exit status differs from the command's, which it reads from
# HARNESS_COMMAND_STATUS (unset while the command has not ended).
harness_trap_exit() {
  HARNESS_COMMAND_STATUS=""
  _harness_exit_reason=""
  trap _harness_on_exit EXIT
  trap '_harness_exit_reason="interrupted by SIGINT"; exit 130' INT
  trap '_harness_exit_reason="stopped by SIGTERM"; exit 143' TERM
  trap '_harness_exit_reason="hung up (SIGHUP)"; exit 129' HUP
}

_harness_on_exit() {
  local status=$?
  set +e
  harness_stop
  if [ -z "$HARNESS_COMMAND_STATUS" ]; then
    if [ "$status" -ne 0 ]; then
      _harness_log "exit status $status before the command ended${_harness_exit_reason:+: $_harness_exit_reason}"
    fi
  elif [ "$status" -ne "$HARNESS_COMMAND_STATUS" ]; then
    _harness_log "exit status $status although the command exited with $HARNESS_COMMAND_STATUS:" \
      "${_harness_exit_reason:-a command of the script failed after it}"
  fi
  exit "$status"
}
