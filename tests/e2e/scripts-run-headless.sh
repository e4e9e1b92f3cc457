#!/usr/bin/env bash
# The road of the README's `scripts/run --headless`, on this build as it is: a display recorded
# for a few seconds, converted, uploaded to the local service, and its link read from the
# clipboard. Checks what the road prints: a link of the local service, and the file the service
# stored for it, an MP4 whose index comes before its media data (written for streaming).
#   scripts-run-headless.sh <scripts/run> <build dir>
set -euo pipefail

run=$1
build=$2
output=$(mktemp)
trap 'rm -f "$output"' EXIT

fail() {
  echo "scripts-run-headless: $*" >&2
  sed 's/^/  | /' "$output" >&2
  exit 1
}

status=0
"$run" --headless --skip-build --build-dir "$build" >"$output" || status=$?
[ "$status" -eq 0 ] || fail "scripts/run --headless exited with $status"

link=$(sed -n 's/^link: //p' "$output")
[[ "$link" =~ ^http://127\.0\.0\.1:[0-9]+/v/([0-9A-F]{12})$ ]] || fail "no link of the local service was printed"
item=${BASH_REMATCH[1]}

file=$(sed -n 's/^file: \(.*\) ([0-9]* bytes)$/\1/p' "$output")
[ -n "$file" ] || fail "no stored file was printed"
[ "$(printf '%s\n' "$file" | wc -l)" -eq 1 ] || fail "more than the movie was stored: $file"
[ -f "$file" ] || fail "the printed file does not exist: $file"
[[ "$file" == */road-store/"$item"/* ]] || fail "the stored file is not the link's item: $file"

# An MP4 starts with its file-type box; "+faststart" puts the index (moov) before the media (mdat).
[ "$(dd if="$file" bs=1 skip=4 count=4 status=none)" = ftyp ] || fail "the stored file is no MP4"
moov=$(grep -boa moov "$file" | head -n1 | cut -d: -f1)
mdat=$(grep -boa mdat "$file" | head -n1 | cut -d: -f1)
if [ -z "$moov" ] || [ -z "$mdat" ] || [ "$moov" -ge "$mdat" ]; then
  fail "the MP4's index does not come first"
fi
echo "scripts-run-headless: $link -> $file"
