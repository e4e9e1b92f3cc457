#!/usr/bin/env bash
# What a recording leaves behind, through the whole product in the headless harness: one Tarvo
# Menu, and for each row a Tarvo Video that records display 1 for a few seconds with the row's
# sound, converts and uploads to the local service as the row has it (answering, refusing the
# connection, answering 503). After each row the files new under the recorder's cache and runtime
# folders are exactly the row's: the MP4 and each recorded track, named as one recording
# (<name>.mp4, <name>-mic.m4a, <name>-system.m4a), no movie, whether the upload succeeded or
# failed; ffprobe finds the picture in the MP4 and sound in each track. As root a first row records
# moving pictures onto an 8 MiB disk mounted on the recordings folder until it is full, and its
# conversion fails: the movie and its track stay. Two rows cancel the upload as a user does, with
# the cancel button of its tile in Tarvo Menu's popover, and leave nothing: one while the service
# holds the transfer, one while the recording is converted (a second harness with a screen larger
# than Full HD, whose recordings are scaled down, which takes seconds). At the end of each harness
# Tarvo Menu's thumbnail folder holds exactly the thumbnails of its recent uploads (a failed or
# cancelled upload's is gone at once: Tarvo Menu was told of each, the failed conversion's
# included).
#   recording-files.sh <repository root> <build dir>
set -euo pipefail

root=$1
build=$2

if [ -z "${_RECORDING_FILES_PASS:-}" ]; then
  cmake --install "$build" --prefix "$build/prefix" >/dev/null
  # The full-disk row mounts a small disk on the recordings folder: in a mount namespace of the
  # test's own, which only root can make here.
  namespace=()
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    export _RECORDING_FILES_SMALL_DISK=1
    namespace=(unshare --mount --propagation private)
  fi
  _RECORDING_FILES_PASS=full-hd "${namespace[@]}" "$root/scripts/with-harness" "$0" "$root" "$build"
  _RECORDING_FILES_PASS=larger-than-full-hd TARVO_HARNESS_SCREEN=2560x1440x24 \
    "$root/scripts/with-harness" "$0" "$root" "$build"
  exit 0
fi

# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/harness.sh
source "$root/scripts/lib/harness.sh"
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/road.sh
source "$root/scripts/lib/road.sh"
HARNESS_DIR=$TARVO_HARNESS_DIR
trap 'for pid in "${_harness_pids[@]}"; do harness_kill_group "$pid"; done' EXIT

prefix=$build/prefix
_road_user=$build/tests/e2e/tarvo-road-user
scene_program=$build/tests/support/scene/tarvo-test-scene
service=$build/tools/upload-service/tarvo-upload-service
port=$(_road_cache_value "$build" TARVO_DEV_SERVICE_PORT)
port=${port:-8745}
team=$(_road_cache_value "$build" TARVO_TEAM_IDENTIFIER)
team=${team:-K3P8R2V6N4}
videos=$XDG_CACHE_HOME/com.tarvo.gif.dev
runtime=$XDG_RUNTIME_DIR/com.tarvo.gif.dev
thumbnails=$XDG_CACHE_HOME/com.tarvo.menu.dev/Thumbnails
defaults=$XDG_CONFIG_HOME/tarvo/com.tarvo.menu.dev.json
# As scripts/run has it: the programs draw on the harness's X server and find one another through
# the install's desktop entries.
export QT_QPA_PLATFORM=xcb
export PATH="$prefix/bin:$PATH"
export XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
mkdir -p "$HARNESS_DIR/road-no-config" "$XDG_CONFIG_HOME/tarvo"
# What the road's user saw when it did not find what it looked for stays in the build folder.
export TARVO_ROAD_USER_SHOTS=$build/Testing/road-user
mkdir -p "$TARVO_ROAD_USER_SHOTS"
printf '#!/bin/sh\n' >"$HARNESS_DIR/road-browser"
chmod 0700 "$HARNESS_DIR/road-browser"

fail() {
  echo "recording-files: $*" >&2
  for log in "$HARNESS_DIR"/upload-service-*.log "$HARNESS_DIR"/tarvo-video-*.log; do
    [ -f "$log" ] && sed "s|^|  $(basename "$log") |" "$log" >&2
  done
  exit 1
}

files_now() {
  # A folder the recorder has not made yet holds nothing.
  { find "$videos" "$runtime" -type f 2>/dev/null || true; } | sort
}

# The service of a row: "answers", "503", "refused" (none listens on the port) or "stalls" (it
# stops reading the upload after its first KiB, so the transfer hangs until the client leaves).
# A conversion cancelled never reaches the service, which answers.
service_pid=""
start_service() {
  local how=$1 log=$HARNESS_DIR/upload-service-$2.log arguments=()
  service_pid=""
  [ "$how" != refused ] || return 0
  [ "$how" != 503 ] || arguments=(--status 503)
  [ "$how" != stalls ] || arguments=(--stall-after 1024)
  harness_spawn "$service" --port "$port" --storage "$HARNESS_DIR/store" "${arguments[@]}" </dev/null >"$log" 2>&1
  service_pid=$HARNESS_LAST_PID
  _harness_wait_for 30 grep -q '^listening' "$log" || fail "the upload service did not start"
}
stop_service() {
  [ -n "$service_pid" ] || return 0
  harness_kill_group "$service_pid"
  _harness_wait_for 30 eval "! _harness_alive $service_pid" || fail "the upload service did not stop"
}

# The requests the service recorded, all and stalled ones: "<all> <stalled>".
requests_made() {
  local records=$HARNESS_DIR/store/requests.jsonl
  [ -f "$records" ] || { echo "0 0"; return 0; }
  echo "$(wc -l <"$records") $(grep -c '"outcome":"stalled"' "$records" || true)"
}
requests_stalled() { local made; made=$(requests_made); echo "${made#* }"; }

has_stream() { # <file> <v|a>
  [ -n "$(ffprobe -v error -select_streams "$2" -show_entries stream=index -of csv=p=0 "$1" 2>/dev/null)" ]
}

links=()
last_link=""
row() {
  local name=$1 how=$2 mic=$3 system=$4
  echo "recording-files: row $name (service $how, microphone $mic, system audio $system)" >&2
  local duration=$_road_recording_seconds scene_pid=""
  if [ "$how" = full-disk ]; then
    # Moving pictures fill the disk within seconds; the limit only ends a recording that never
    # fills it. The disk holds the recorder's room for finishing its files (a few hundred KiB a
    # file) and a movie that fills the rest, which leaves less room than the movie for its MP4.
    duration=120
    mkdir -p "$videos/Videos"
    mount -t tmpfs -o size=8m,mode=0700 recording-files-disk "$videos/Videos" || fail "$name: no small disk"
    harness_spawn "$scene_program" --geometry 1200x700+100+200 --motion --barcode --rate 30 </dev/null >/dev/null
    scene_pid=$HARNESS_LAST_PID
  elif [ "$how" = cancel-conversion ]; then
    # Ten seconds of moving pictures over most of the screen: scaling them down takes seconds.
    duration=10
    harness_spawn "$scene_program" --geometry 2400x1300+80+100 --motion --barcode --rate 30 </dev/null >/dev/null
    scene_pid=$HARNESS_LAST_PID
  fi
  # Whole at once: Tarvo Menu reads the file while it runs.
  local settings=$XDG_CONFIG_HOME/tarvo/$team.tarvo.json
  printf '{"videoRecordingDurationSec": %d, "postCaptureAction": "doNothing", "isMicOn": %s, "isSystemAudioOn": %s}\n' \
    "$duration" "$mic" "$system" >"$settings.new"
  mv "$settings.new" "$settings"
  start_service "$how" "$name"
  local before after requests_before
  before=$(files_now)
  requests_before=$(requests_made)
  local started=$SECONDS
  local video_log=$HARNESS_DIR/tarvo-video-$name.log
  _road_start_video "$prefix" "tarvo-video://capture?target=display&display=1" >"$video_log" 2>&1
  local video_pid=$HARNESS_LAST_PID
  "$_road_user" press-button --pid "$HARNESS_LAST_PID" --title "Tarvo Video" --button 1 --of 2 \
    --timeout "$_road_alert_timeout_seconds" || fail "$name: Tarvo Video's alert did not come"
  _harness_wait_for 30 _road_owned com.tarvo.gif.dev || true
  if [ "$how" = stalls ]; then
    # The transfer hangs at the service; the user cancels it.
    _harness_wait_for "$_road_link_timeout_seconds" eval '[ "$(requests_stalled)" -gt "${requests_before#* }" ]' ||
      fail "$name: the upload never reached the service"
    "$_road_user" cancel-upload --pid "$menu" --timeout "$_road_link_timeout_seconds" ||
      fail "$name: the upload's tile took no cancel"
  elif [ "$how" = cancel-conversion ]; then
    # The popover open from the start, the user cancels as soon as the tile shows. The sanitizer
    # build on a busy machine records and ends a screen this large slowly: the tile may take minutes.
    "$_road_user" cancel-upload --pid "$menu" --timeout 360 ||
      fail "$name: the upload's tile took no cancel (Tarvo Video $(_harness_alive "$video_pid" && echo running || echo gone))"
  fi
  if [ "$how" = full-disk ]; then
    # The recorder says the disk is full; the user takes note.
    "$_road_user" press-button --pid "$HARNESS_LAST_PID" --title "Tarvo Video" --button 1 --of 1 \
      --timeout "$_road_link_timeout_seconds" || fail "$name: no alert said the disk is full"
  fi
  if [ "$how" = answers ]; then
    local link
    link=$("$_road_user" read-clipboard --other-than "$last_link" --timeout "$_road_link_timeout_seconds") ||
      fail "$name: no link came onto the clipboard"
    links+=("$link")
    last_link=$link
  fi
  _harness_wait_for "$_road_link_timeout_seconds" eval "! _road_owned com.tarvo.gif.dev" ||
    fail "$name: Tarvo Video's session did not end"
  stop_service
  [ -z "$scene_pid" ] || harness_kill_group "$scene_pid"
  after=$(files_now)
  echo "recording-files: row $name took $((SECONDS - started)) s" >&2

  local gone new
  gone=$(comm -23 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed '/^$/d')
  new=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed '/^$/d')
  [ -z "$gone" ] || fail "$name: files of earlier rows went: $gone"
  if [ "$how" = stalls ] || [ "$how" = cancel-conversion ]; then
    # A cancel deletes every file of the recording, and says when it came.
    local when="while the recording was uploaded"
    if [ "$how" = cancel-conversion ]; then
      when="while the recording was converted"
      [ "$(requests_made)" = "$requests_before" ] || fail "$name: the cancelled conversion's upload reached the service"
    fi
    grep -q "The upload was canceled $when" "$video_log" || fail "$name: Tarvo Video does not say it was canceled $when"
    [ -z "$new" ] || fail "$name: the cancelled upload left"$'\n'"$new"
    echo "recording-files: $name left nothing" >&2
    return 0
  fi
  # A failed conversion keeps the movie in place of the MP4.
  local kind=mp4
  [ "$how" != full-disk ] || kind=mov
  local mp4
  mp4=$(printf '%s\n' "$new" | grep "\.$kind\$" || true)
  [ "$(printf '%s\n' "$mp4" | sed '/^$/d' | wc -l)" -eq 1 ] || fail "$name: not one new .$kind among: $new"
  local base=${mp4%."$kind"} expected
  expected=$mp4
  [ "$mic" = false ] || expected+=$'\n'$base-mic.m4a
  [ "$system" = false ] || expected+=$'\n'$base-system.m4a
  [ "$(printf '%s\n' "$new" | sort)" = "$(printf '%s\n' "$expected" | sort)" ] ||
    fail "$name: the new files are"$'\n'"$new"$'\n'"instead of"$'\n'"$expected"
  has_stream "$mp4" v || fail "$name: ffprobe finds no picture in $mp4"
  local track
  for track in "$base-mic.m4a" "$base-system.m4a"; do
    [ ! -f "$track" ] || has_stream "$track" a || fail "$name: ffprobe finds no sound in $track"
  done
  printf '%s\n' "$new" | sed "s|^|recording-files: $name left |" >&2
  if [ "$how" = full-disk ]; then
    umount "$videos/Videos" || fail "$name: the small disk stays mounted"
  fi
}

# The desktop of scripts/run's road: a window manager, in whose frame the road's user finds Tarvo
# Video's alert, and a tray host, without which Tarvo Menu opens as a window over that alert.
harness_spawn openbox --sm-disable </dev/null >"$HARNESS_DIR/openbox.log" 2>&1
harness_spawn trayer --monitor primary --edge top --align right --widthtype request --height 24 \
  </dev/null >"$HARNESS_DIR/trayer.log" 2>&1
_road_log "starting Tarvo Menu"
harness_spawn "$prefix/bin/tarvo-menu" </dev/null
menu=$HARNESS_LAST_PID
_harness_wait_for "$_road_menu_timeout_seconds" _road_owned com.tarvo.menu.dev || fail "Tarvo Menu did not take its bus name"

if [ "$_RECORDING_FILES_PASS" = full-hd ]; then
  # First: its disk covers the recordings folder while it runs.
  if [ -n "${_RECORDING_FILES_SMALL_DISK:-}" ]; then
    row conversion-on-a-full-disk-with-microphone full-disk true false
  else
    echo "recording-files: SKIPPED the full-disk row: making a mount namespace needs root here" >&2
  fi
  row uploaded-with-microphone answers true false
  row refused-with-system-audio refused false true
  row failed-503-with-both 503 true true
  row cancelled-during-transfer-with-microphone stalls true false
  row uploaded-without-sound answers false false
else
  row cancelled-during-conversion-with-both cancel-conversion true true
fi

# Tarvo Menu keeps the uploads that succeeded, each with its thumbnail, and no other thumbnail.
_road_links=("${links[@]}")
thumbnails_of_recent() {
  if [ "${#links[@]}" -eq 0 ]; then
    [ -z "$(find "$thumbnails" -type f 2>/dev/null)" ]
    return
  fi
  _road_recent_complete "$defaults" || return 1
  [ "$("$_road_user" recent-uploads --file "$defaults" | cut -f2 | sort)" = \
    "$(find "$thumbnails" -type f | sort)" ]
}
_harness_wait_for "$_road_recent_timeout_seconds" thumbnails_of_recent || {
  "$_road_user" recent-uploads --file "$defaults" >&2 || true
  find "$thumbnails" -type f >&2 || true
  fail "Tarvo Menu's thumbnails are not those of its recent uploads"
}
_harness_alive "$menu" || fail "Tarvo Menu is gone"
echo "recording-files: every row left what it should" >&2
