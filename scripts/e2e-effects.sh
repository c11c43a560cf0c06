#!/usr/bin/env bash
# A user's session under Xvfb, driven with xdotool: two camcorder recordings added, a profile chosen
# in the chooser, the frame size changed in the quick panel, one recording trimmed and watermarked
# in the effect editor, the batch converted, paused, resumed and finished. Screenshots of every
# step go to $SHOTS (default /tmp/shots-e2e); the outputs are checked with ffprobe at the end.
# The click positions are those of the main window as an X server without a window manager places
# it (1400x900 screen); look at the screenshots when a step goes astray.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${BUILD_DIR:-$here/build}/bin"
media="${MTS_TEST_MEDIA_DIR:-$here/../shared/media}/real"
shots="${SHOTS:-/tmp/shots-e2e}"
out="$(mktemp -d /tmp/e2e-out.XXXXXX)"
display=":${E2E_DISPLAY:-58}"
mkdir -p "$shots"

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY="$display"
sleep 1
(cd "$bin" && SDL_AUDIODRIVER=dummy exec ./mtsconverter) >/dev/null 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
sleep 4

shot() { import -window root "$shots/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; }
shot 00-start

# The output folder, through its folder picker.
click 727 731; sleep 1.5
click 686 562; xdotool type --delay 5 "$out/"; xdotool key Return; sleep 1
# Two recordings through "添加文件...".
click 143 165; sleep 1.5
click 690 599; xdotool type --delay 3 "$media/"; xdotool key Return; sleep 0.8
xdotool type --delay 3 '"panasonic_1080i5994_ac3_remuxed188.mts" "sony_ilce7m3_avchd_1080i50_ac3_pgs.mts"'
shot 01-add-files-dialog
xdotool key Return; sleep 3
shot 02-two-files-added
# Both rows selected; the MP4 profile of the first category in the chooser.
click 440 243; sleep 0.3
xdotool keydown shift mousemove 440 292 click 1 keyup shift; sleep 0.5
click 807 700; sleep 1
xdotool mousemove 248 319; sleep 0.3; xdotool mousemove 250 321; sleep 0.8
shot 03-chooser
xdotool mousemove 380 324; sleep 0.2; xdotool mousemove 470 324; sleep 0.5; xdotool click 1; sleep 1
shot 04-profile-chosen
# The current row (the second, 1 s long) at 640x360 in the quick panel.
click 990 356; sleep 0.8; click 951 489; sleep 0.8
shot 05-frame-size-640x360
# The effect editor: play, start and end marks while it plays, apply.
click 289 165; sleep 2
shot 06-editor-open
click 366 529; sleep 0.35; click 482 529; sleep 0.4; click 594 529
shot 07-trim-marks
sleep 1.5; click 900 661; sleep 0.3
# The watermark page: text at 5 % from the left and 10 % from the top, seen on the playing preview.
click 547 573; sleep 0.5
click 501 634; xdotool type --delay 10 "CAM 2026"
xdotool mousemove 418 661 click --repeat 2 1; xdotool key ctrl+a; xdotool type "10"; xdotool key Tab
xdotool key ctrl+a; xdotool type "5"; xdotool key Tab; sleep 0.3
click 366 529; sleep 0.35
shot 08-watermark-preview
sleep 1.2; click 885 698; sleep 1
shot 09-editor-done
# Convert, pause at once, resume, let it finish.
click 356 165; sleep 0.15; click 408 165; sleep 0.4
shot 10-converting-paused
sleep 1.5
shot 11-still-paused
click 408 165; sleep 0.2
shot 12-resumed
sleep 8
shot 13-finished

for f in "$out"/*.mp4; do
  echo "== $f"
  ffprobe -v error -show_entries format=duration:stream=codec_name,width,height,nb_frames -of compact "$f"
done
ffmpeg -nostdin -v error -y -i "$(ls "$out"/panasonic*.mp4)" -vf "select=eq(n\,3)" -vsync 0 -frames:v 1 \
  "$shots/14-output-frame-panasonic.png"
