#!/usr/bin/env bash
# The road of the README's `scripts/run --headless`, on this build as it is: a display (or, given
# sizes, a free area of each size in turn) recorded for a few seconds, converted, uploaded to the
# local service, and its link read from the clipboard. Checks what the road prints: for each
# recording a link of the local service and the one file the service stored for it, an MP4 whose
# index comes before its media data (written for streaming) and, for an area, of the area's size;
# and each link among Tarvo Menu's recent uploads with its thumbnail (the road checks that Tarvo
# Menu still runs); and that nothing on the road printed an error.
#   scripts-run-headless.sh <scripts/run> <build dir> [<width>x<height> ...]
set -euo pipefail

run=$1
build=$2
shift 2
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT

fail() {
  echo "scripts-run-headless: $*" >&2
  sed 's/^/  | /' "$output" >&2
  exit 1
}

sizes=("$@")
areas=()
for size in "${sizes[@]}"; do
  areas+=(--area "$size")
done

status=0
"$run" --headless --skip-build --build-dir "$build" "${areas[@]}" >"$output" 2>"$errors" || status=$?
cat "$errors" >&2
[ "$status" -eq 0 ] || fail "scripts/run --headless exited with $status"
# A road that succeeded printed no failure: an error logged by a program, an update check that
# found no feed, a clipboard holder that ended with the display.
if grep -E '^\[error\] |UPDATE DRIVER ERROR|could not hold the clipboard' "$errors" >&2; then
  fail "the road succeeded but printed the errors above"
fi

mapfile -t links < <(sed -n 's/^link: //p' "$output")
mapfile -t files < <(sed -n 's/^file: \(.*\) ([0-9]* bytes)$/\1/p' "$output")
recordings=${#sizes[@]}
[ "$recordings" -gt 0 ] || recordings=1
[ "${#links[@]}" -eq "$recordings" ] || fail "${#links[@]} links were printed for $recordings recordings"
[ "${#files[@]}" -eq "$recordings" ] || fail "${#files[@]} stored files were printed for $recordings recordings"

for index in "${!links[@]}"; do
  link=${links[$index]}
  file=${files[$index]}
  [[ "$link" =~ ^http://127\.0\.0\.1:[0-9]+/v/([0-9A-F]{12})$ ]] || fail "no link of the local service: $link"
  item=${BASH_REMATCH[1]}
  [ -f "$file" ] || fail "the printed file does not exist: $file"
  [[ "$file" == */road-store/"$item"/* ]] || fail "the stored file is not the link's item: $file"

  # An MP4 starts with its file-type box; "+faststart" puts the index (moov) before the media (mdat).
  [ "$(dd if="$file" bs=1 skip=4 count=4 status=none)" = ftyp ] || fail "the stored file is no MP4: $file"
  moov=$(grep -boa moov "$file" | head -n1 | cut -d: -f1)
  mdat=$(grep -boa mdat "$file" | head -n1 | cut -d: -f1)
  if [ -z "$moov" ] || [ -z "$mdat" ] || [ "$moov" -ge "$mdat" ]; then
    fail "the MP4's index does not come first: $file"
  fi
  if [ ${#sizes[@]} -gt 0 ]; then
    size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$file")
    [ "$size" = "${sizes[index]}" ] || fail "the movie of the area ${sizes[index]} is $size: $file"
  fi
  grep -q "^recent: $link " "$output" || fail "Tarvo Menu's recent uploads lack $link"
  echo "scripts-run-headless: $link -> $file"
done
