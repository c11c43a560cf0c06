#!/usr/bin/env bash
# Sets up and builds the converter, then starts it from the staged folder (build/bin, which holds
# the catalogue and the other run-time folders).
# Without arguments it opens the main window (a display is needed: X11 or Wayland).
#   ./scripts/run.sh sample   converts a camcorder-style sample clip (1080i H.264 + AC-3, 5 s, made
#                             once with the ffmpeg tool into build/sample/) with the MP4 profile on
#                             the command line, showing the progress
# Other arguments go to the command-line converter mtsconverter-cli, for example
#   ./scripts/run.sh profiles
#   ./scripts/run.sh convert --profile DVD --output ~/Videos clip.mts
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
cli="$build/bin/mtsconverter-cli"

if [ $# -eq 0 ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display available (neither DISPLAY nor WAYLAND_DISPLAY is set): the window cannot open." >&2
    echo "Use the command-line converter instead, for example:" >&2
    echo "  ./scripts/run.sh sample" >&2
    echo "  ./scripts/run.sh convert --profile MP4 clip.mts   (runs $cli)" >&2
    exit 1
  fi
  # The program finds Profile/, Resource/, Skin/ and LibAV/ below its working directory.
  cd "$build/bin"
  exec ./mtsconverter
fi

if [ "$1" != sample ]; then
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
