#!/usr/bin/env bash
# The headless harness exits with its command's status, whatever the command leaves behind, and
# says why whenever it exits with another one.
#   tests/scripts/harness-exit-status.sh <path of scripts/with-harness>
set -uo pipefail

harness=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Waits up to 30 s for a file to appear: the harness's servers start in about a second, far
# slower on a loaded machine.
await_file() {
  local deadline=$((SECONDS + 30))
  until [ -e "$1" ]; do
    if ((SECONDS > deadline)); then return 1; fi
    sleep 0.05
  done
}

# The command's status comes back unchanged and unremarked.
for status in 0 1 7; do
  "$harness" sh -c "exit $status" 2>"$work/err"
  got=$?
  [ "$got" -eq "$status" ] || fail "the command's status $status came back as $got: $(cat "$work/err")"
  if grep -q "exit status" "$work/err"; then fail "status $status was reported as changed: $(cat "$work/err")"; fi
done

# An impostor: a program the command started detached (in a session of its own, as
# QProcess::startDetached does) that keeps writing into the harness's folders while they are
# removed. The command succeeded, so the harness does too, and the program does not outlive it.
stray_pid=$work/stray.pid
cat >"$work/writer" <<'WRITER'
echo $$ >"$1"
mkdir -p "$XDG_CACHE_HOME/a/b"
while :; do touch "$XDG_CACHE_HOME/a/b/f$(date +%N)" 2>/dev/null; done
WRITER
cat >"$work/command" <<'COMMAND'
setsid sh "$1" "$2" </dev/null >/dev/null 2>&1 &
while [ ! -s "$2" ]; do sleep 0.05; done
COMMAND
"$harness" sh "$work/command" "$work/writer" "$stray_pid" 2>"$work/err"
got=$?
[ "$got" -eq 0 ] || fail "a detached writer turned the command's 0 into $got: $(cat "$work/err")"
# Alive: there, and not a zombie its new parent has yet to reap.
if [ -s "$stray_pid" ] && ps -o stat= -p "$(cat "$stray_pid")" | grep -qv '^Z'; then
  fail "the detached writer outlived the harness"
  kill -KILL "$(cat "$stray_pid")"
fi
grep -q "stopping processes that left the harness's process groups" "$work/err" ||
  fail "the detached writer was not named: $(cat "$work/err")"

# A signal ends the harness before its command: another status, with the reason.
"$harness" sh -c "touch '$work/started'; exec sleep 300" 2>"$work/err" &
harness_pid=$!
if await_file "$work/started"; then
  kill -TERM "$harness_pid"
  wait "$harness_pid"
  got=$?
  [ "$got" -eq 143 ] || fail "TERM gave status $got"
  grep -q "exit status 143 before the command ended: stopped by SIGTERM" "$work/err" ||
    fail "TERM was not reported: $(cat "$work/err")"
else
  fail "the command never started: $(cat "$work/err")"
  kill -KILL "$harness_pid"
fi

exit $((failures > 0))
