# shellcheck shell=bash
# The road of one recording, headless: `scripts/run --headless` runs it inside the harness. Source
# this file after harness_start (scripts/lib/harness.sh), then:
#
#   road_run <install prefix> <build dir> <output fd> [<width>x<height> ...]
#
# It starts the local upload service (with its store in <build dir>/road-store, which stays after
# the run), an update feed that offers Tarvo Video its own version, the installed development build of Tarvo Menu (which hears of every stage of the
# upload) and of Tarvo Video, and sets the longest recording to a few seconds. Without sizes it
# sends Tarvo Video a "capture" URL for the first display on its command line, and answers the
# alert that a URL without a known sender brings as a user would: a click on "Allow" through XTest.
# With sizes it records a free area of each size in turn, each in a Tarvo Video of its own started
# as the desktop starts it (no URL: its launch-time session selects a free area), by dragging
# across its selection overlay through XTest. Each recording stops at its time limit, is converted,
# uploaded and its link copied; the road reads the link from the clipboard and prints it, with
# where the upload landed in the service's store, on <output fd>:
#
#   link: http://127.0.0.1:8745/v/<item>
#   file: <build dir>/road-store/<item>/1-data (<bytes> bytes)
#
# After the last recording Tarvo Menu must still run and list every link among its recent
# uploads, each with a thumbnail file; the road prints them too:
#
#   recent: <link> <thumbnail path>
#
# Everything else goes to standard error. Returns non-zero when a step does not come in time.

# The longest recording on the road: long enough for a few seconds of movie, short enough that the
# road takes seconds.
_road_recording_seconds=3
# Making the feed copies, signs and packs the installed Tarvo Video: seconds, more under a sanitizer
# on a loaded machine.
_road_feed_timeout_seconds=60
# How long Tarvo Video may take to show its alert (it starts, checks its screen access and asks),
# and then to record, convert, upload and copy: a few seconds each on an idle machine; the limits
# only end a road that would never arrive, on a heavily loaded one.
_road_alert_timeout_seconds=60
_road_link_timeout_seconds=120
# The upload sound plays two seconds after the link is ready; then the session ends.
_road_session_end_timeout_seconds=30

# Where the free areas start on the harness's 1920×1080 screen: clear of the tray along the top, with
# room for areas up to 1700×900.
_road_area_left=100
_road_area_top=100

# Tarvo Menu makes an upload's thumbnail from the movie when the upload begins, in the background:
# it is there within a second or two of the upload's end.
_road_recent_timeout_seconds=30

# Tarvo Menu takes its bus name within a second of starting.
_road_menu_timeout_seconds=30

_road_log() { echo "road: $*" >&2; }

# Whether a program owns the bus name on the harness's session bus.
_road_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

_road_cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# The links recorded so far on this road, and the last one.
_road_links=()
_road_link=""

# Waits for a new link on the clipboard (other than <previous>, which an earlier Tarvo Video may
# still hold), then for the session's end, and prints the link and the stored file.
_road_finish_recording() {
  local out=$1 port=$2 store=$3 previous=$4
  local link item file
  if ! link=$("$_road_user" read-clipboard --other-than "$previous" --timeout "$_road_link_timeout_seconds"); then
    _road_log "no link came onto the clipboard"
    return 1
  fi
  if [[ ! "$link" =~ ^http://127\.0\.0\.1:$port/v/([0-9A-F]+)$ ]]; then
    _road_log "the clipboard holds something else than a link of the service: $link"
    return 1
  fi
  item=${BASH_REMATCH[1]}
  # The session ends with the upload sound, after Tarvo Menu has heard of the link; then Tarvo Video
  # gives up its bus name (and stays, holding the clipboard, since the harness runs no clipboard
  # manager). Stopping it before would leave Tarvo Menu checking a sender that has gone.
  if ! _harness_wait_for "$_road_session_end_timeout_seconds" eval "! _road_owned com.tarvo.gif.dev"; then
    _road_log "Tarvo Video's session did not end after the upload"
    return 1
  fi
  echo "link: $link" >&"$out"
  for file in "$store/$item"/*; do
    [ -f "$file" ] || continue
    echo "file: $file ($(stat -c %s "$file") bytes)" >&"$out"
  done
  _road_link=$link
  _road_links+=("$link")
}

# Whether Tarvo Menu's recent uploads (in its defaults file <file>) hold every link of the road,
# each with a thumbnail file that is not empty.
_road_recent_complete() {
  local recent recorded line thumbnail
  recent=$("$_road_user" recent-uploads --file "$1") || return 1
  for recorded in "${_road_links[@]}"; do
    line=$(printf '%s\n' "$recent" | grep -F "$recorded"$'\t') || return 1
    thumbnail=${line#*$'\t'}
    [ -s "$thumbnail" ] || return 1
  done
}

_road_start_video() {
  local prefix=$1
  shift
  harness_spawn env BROWSER="$HARNESS_DIR/road-browser" XDG_DATA_DIRS="$prefix/share" \
    XDG_CONFIG_DIRS="$HARNESS_DIR/road-no-config" "$prefix/bin/tarvo-video" "$@" </dev/null
}

_road_record_display() {
  local prefix=$1 build=$2 out=$3 port=$4 store=$5
  _road_log "asking Tarvo Video to record display 1 for ${_road_recording_seconds} s"
  _road_start_video "$prefix" "tarvo-video://capture?target=display&display=1"
  # The alert's buttons are "Allow" and "Cancel", in that order.
  if ! "$_road_user" press-button --pid "$HARNESS_LAST_PID" --title "Tarvo Video" --button 1 --of 2 \
    --timeout "$_road_alert_timeout_seconds"; then
    _road_log "Tarvo Video's alert did not come, or did not go on Allow"
    return 1
  fi
  _road_log "allowed; recording, converting and uploading"
  _road_finish_recording "$out" "$port" "$store" ""
}

# Drags a <width>x<height> area from the screen's point _road_area_origin.
_road_record_area() {
  local prefix=$1 build=$2 out=$3 port=$4 store=$5 size=$6 previous=$7
  if [[ ! "$size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    _road_log "an area's size is <width>x<height>, not $size"
    return 1
  fi
  local x=$_road_area_left y=$_road_area_top
  local to_x=$((x + BASH_REMATCH[1])) to_y=$((y + BASH_REMATCH[2]))
  _road_log "starting Tarvo Video to record a free area of $size for ${_road_recording_seconds} s"
  _road_start_video "$prefix"
  if ! "$_road_user" drag --pid "$HARNESS_LAST_PID" --from "$x,$y" --to "$to_x,$to_y" \
    --timeout "$_road_alert_timeout_seconds"; then
    _road_log "Tarvo Video's selection did not come"
    return 1
  fi
  _road_log "selected; recording, converting and uploading"
  _road_finish_recording "$out" "$port" "$store" "$previous"
}

road_run() {
  local prefix=$1 build=$2 out=$3
  local service=$build/tools/upload-service/tarvo-upload-service
  local user=$build/tests/e2e/tarvo-road-user
  local port team store file
  _road_user=$user
  _road_links=()

  if [ "$(_road_cache_value "$build" TARVO_DEVELOPMENT_BUILD)" != ON ]; then
    _road_log "a release build uploads to the real service; the road needs a development build"
    return 1
  fi
  for file in "$service" "$user" "$build/tools/update-feed/tarvo-update-feed" "$prefix/bin/tarvo-menu" \
    "$prefix/bin/tarvo-video"; do
    if [ ! -x "$file" ]; then
      _road_log "$file is missing (the road needs the upload service, the tests' tools and an install)"
      return 1
    fi
  done
  port=$(_road_cache_value "$build" TARVO_DEV_SERVICE_PORT)
  port=${port:-8745}
  team=$(_road_cache_value "$build" TARVO_TEAM_IDENTIFIER)
  team=${team:-K3P8R2V6N4}

  # The development build's addresses name this port: the service must get it.
  store=$build/road-store
  rm -rf "$store"
  mkdir -p "$store"
  _road_log "starting the local upload service on 127.0.0.1:$port (store: $store)"
  harness_spawn "$service" --port "$port" --storage "$store" </dev/null >"$HARNESS_DIR/upload-service.log" 2>&1
  local service_pid=$HARNESS_LAST_PID
  if ! _harness_wait_for 30 eval "grep -q '^listening' '$HARNESS_DIR/upload-service.log' || ! _harness_alive $service_pid" ||
    ! grep -q '^listening' "$HARNESS_DIR/upload-service.log"; then
    _road_log "the upload service did not start (is port $port taken?):"
    sed 's/^/  | /' "$HARNESS_DIR/upload-service.log" >&2
    return 1
  fi

  # Tarvo Video looks for an update after each session. The road offers it its own version, so the
  # check finds nothing newer (no alert over the road) and fails on nothing.
  local feed=$build/tools/update-feed/tarvo-update-feed feed_port version
  feed_port=$(_road_cache_value "$build" TARVO_DEV_UPDATE_FEED_PORT)
  version=$(_road_cache_value "$build" CMAKE_PROJECT_VERSION)
  _road_log "serving Tarvo Video's update feed of version $version on 127.0.0.1:${feed_port:-8746}"
  harness_spawn "$feed" --programs-dir "$prefix/libexec/tarvo" --out "$build/road-update-feed" \
    --version "$version" --port "${feed_port:-8746}" </dev/null >"$HARNESS_DIR/update-feed.log" 2>&1
  local feed_pid=$HARNESS_LAST_PID
  if ! _harness_wait_for "$_road_feed_timeout_seconds" \
    eval "grep -q 'serving on' '$HARNESS_DIR/update-feed.log' || ! _harness_alive $feed_pid" ||
    ! grep -q 'serving on' "$HARNESS_DIR/update-feed.log"; then
    _road_log "the update feed did not start (is port ${feed_port:-8746} taken?):"
    sed 's/^/  | /' "$HARNESS_DIR/update-feed.log" >&2
    return 1
  fi

  # The harness's own settings suite, which Tarvo Menu would write: a short recording, and no
  # browser for the link.
  mkdir -p "$XDG_CONFIG_HOME/tarvo"
  printf '{"videoRecordingDurationSec": %d, "postCaptureAction": "doNothing"}\n' "$_road_recording_seconds" \
    >"$XDG_CONFIG_HOME/tarvo/$team.tarvo.json"
  # A new device gets its identifier with its first upload, and then the browser gets the link
  # whatever the settings say. In the harness the "browser" notes the link it was given: Tarvo
  # Video sees only the install's own data folder and no configured handlers, so the desktop's
  # link opener falls back to $BROWSER.
  cat >"$HARNESS_DIR/road-browser" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >"$HARNESS_DIR/road-browser-link"
EOF
  chmod 0700 "$HARNESS_DIR/road-browser"
  mkdir -p "$HARNESS_DIR/road-no-config"

  # Tarvo Menu first, as at login: Tarvo Video tells it of the upload by its bus name.
  _road_log "starting Tarvo Menu"
  harness_spawn "$prefix/bin/tarvo-menu" </dev/null
  local menu=$HARNESS_LAST_PID
  if ! _harness_wait_for "$_road_menu_timeout_seconds" eval "_road_owned com.tarvo.menu.dev || ! _harness_alive $menu" ||
    ! _road_owned com.tarvo.menu.dev; then
    _road_log "Tarvo Menu did not take its bus name"
    return 1
  fi

  local previous=""
  if [ $# -gt 3 ]; then
    local size
    for size in "${@:4}"; do
      _road_record_area "$prefix" "$build" "$out" "$port" "$store" "$size" "$previous" || return 1
      previous=$_road_link
    done
  else
    _road_record_display "$prefix" "$build" "$out" "$port" "$store" || return 1
  fi

  # Tarvo Menu heard of every upload, made its thumbnail (which may come after the upload's end)
  # and keeps it among its recent uploads; and it is still running.
  local defaults=$XDG_CONFIG_HOME/tarvo/com.tarvo.menu.dev.json
  if ! _harness_wait_for "$_road_recent_timeout_seconds" \
    eval "_road_recent_complete '$defaults' || ! _harness_alive $menu" ||
    ! _harness_alive "$menu" || ! _road_recent_complete "$defaults"; then
    _harness_alive "$menu" || _road_log "Tarvo Menu is gone after the uploads"
    _road_log "Tarvo Menu's recent uploads lack a link or its thumbnail:"
    "$_road_user" recent-uploads --file "$defaults" 2>&1 | sed 's/^/  | /' >&2
    return 1
  fi
  local recorded line
  for recorded in "${_road_links[@]}"; do
    line=$("$_road_user" recent-uploads --file "$defaults" | grep -F "$recorded"$'\t')
    echo "recent: $recorded ${line#*$'\t'}" >&"$out"
  done
  return 0
}
