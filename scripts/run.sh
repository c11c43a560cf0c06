#!/usr/bin/env bash
# Sets up and builds the converter, then runs its command-line front from the staged folder
# (build/bin, which holds the catalogue and the other run-time folders).
# Without arguments it converts a camcorder-style sample clip (1080i H.264 + AC-3, 5 s, made once
# with the ffmpeg tool into build/sample/) with the MP4 profile into the default output folder,
# showing the progress. With arguments they go to mtsconverter-cli, for example
#   ./scripts/run.sh profiles
#   ./scripts/run.sh convert --profile DVD --output ~/Videos clip.mts
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
cli="$build/bin/mtsconverter-cli"

if [ $# -gt 0 ]; then
  # Relative file arguments stay relative to where the script was called from; the program
  # finds its folders next to the executable.
  exec "$cli" "$@"
fi

sample="$build/sample/sample_1080i.mts"
if [ ! -s "$sample" ]; then
  echo "Making the sample clip $sample ..."
  mkdir -p "$build/sample"
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=5 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 \
    -c:v libx264 -preset veryfast -b:v 12M -flags +ildct+ilme -x264-params interlaced=1:tff=1 \
    -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 -f mpegts "$sample.tmp"
  mv "$sample.tmp" "$sample"
fi
exec "$cli" convert --profile MP4 "$sample"
