#!/usr/bin/env bash
# Deinterlacing of a 1080i25 recording with motion to the MP4-720p profile: the converter (task
# list, bwdif, output check) against the ffmpeg tool doing the same (-vf bwdif, same x264 options,
# size, rate and audio), in the same run, alternating, ROUNDS times (default 5).
#   quality: PSNR and SSIM of each 720p output against the source deinterlaced with the same filter
#            and scaled to 720p;
#   time:    median wall time of each, and their ratio; also the engine alone (benchmarks/
#            deinterlace_bench.cpp: the builder's record, no task list), with and without the check;
#   check:   what reading the output back costs, as a share of the conversion.
# Run by hand: benchmarks/deinterlace_bench.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
work="${BENCH_DIR:-/tmp/mts-bench-deinterlace}"
rounds="${ROUNDS:-5}"
mkdir -p "$work"
cmake --build "$build" -j6 >/dev/null
cli="$build/bin/mtsconverter-cli"

src="$work/motion_1080i25_10s.m2ts"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=50:duration=10 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 -vf tinterlace=mode=interleave_top,setfield=tff \
    -c:v libx264 -profile:v high -preset fast -g 12 -bf 2 -b:v 15M -flags +ildct+ilme -x264-params interlaced=1:tff=1 \
    -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 -f mpegts -mpegts_m2ts_mode 1 "$src"
fi

# The x264 options of the profile's preset, as FFmpeg 5.1 options (printed by the engine itself),
# and the engine alone with the record the options builder makes (conversion, then the check).
for prog in engine_bench deinterlace_bench; do
  g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec sdl2) "$here/benchmarks/$prog.cpp" \
    "$build/src/libmtscore.a" -o "$work/$prog" -lxml2 -ldl -lpthread
done
x264_args="$("$work/engine_bench" "$src" "$work" tool-args | grep -v '^-flags ' | grep -v '^-b ' | tr '\n' ' ')"

engine() {  # $1 = output folder; prints the output file
  rm -rf "$1"
  "$cli" convert --profile MP4-720p --output "$1" "$src" >/dev/null
  ls "$1"/*.mp4
}
# One conversion first: the profile's bitrate and audio settings are read off its output.
first="$(engine "$work/engine0")"
vbit=4000k  # the MP4-720p profile's video bitrate
arate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$first")
abit=$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 "$first")
abit=$(( (abit + 500) / 1000 ))k
tool() {  # $1 = output file
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$src" -vf bwdif=mode=send_frame:parity=auto:deint=interlaced \
    -c:v libx264 $x264_args -b:v "$vbit" -s 1280x720 -aspect 16:9 -c:a aac -b:a "$abit" -ar "$arate" -ac 2 "$1"
}

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); awk "BEGIN{print $t1 - $t0}"; }
median() { sort -g | awk '{a[NR]=$1} END{print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# engine_only: the engine program's wall time (set-up, conversion, check) and the check's own time.
engine_only() {
  local t0 t1 out
  t0=$(date +%s.%N)
  out=$("$work/deinterlace_bench" "$src" "$work/engine_only.mp4")
  t1=$(date +%s.%N)
  echo "$(awk "BEGIN{print $t1 - $t0}") $(echo "$out" | awk '{print $2}')" >>"$work/engine_only.times"
}
: >"$work/engine.times"
: >"$work/tool.times"
: >"$work/engine_only.times"
for i in $(seq "$rounds"); do
  if [ $((i % 2)) -eq 1 ]; then
    seconds engine "$work/engine$i" >>"$work/engine.times"
    seconds tool "$work/tool$i.mp4" >>"$work/tool.times"
    engine_only
  else
    engine_only
    seconds tool "$work/tool$i.mp4" >>"$work/tool.times"
    seconds engine "$work/engine$i" >>"$work/engine.times"
  fi
done
te=$(median <"$work/engine.times")
tt=$(median <"$work/tool.times")
to=$(awk '{print $1}' "$work/engine_only.times" | median)
tc=$(awk '{print $2}' "$work/engine_only.times" | median)
tn=$(awk '{print $1 - $2}' "$work/engine_only.times" | median)

# Quality against the source deinterlaced with the same filter and scaled the same way.
quality() {  # $1 = output; prints "psnr ssim"
  local p s
  p=$(ffmpeg -nostdin -i "$1" -i "$src" -filter_complex \
    "[0:v]setpts=PTS-STARTPTS[a];[1:v]bwdif=mode=send_frame:parity=auto:deint=interlaced,scale=1280:720,setpts=PTS-STARTPTS[b];[a][b]psnr" \
    -f null - 2>&1 | grep -o 'average:[0-9.]*' | head -1 | cut -d: -f2)
  s=$(ffmpeg -nostdin -i "$1" -i "$src" -filter_complex \
    "[0:v]setpts=PTS-STARTPTS[a];[1:v]bwdif=mode=send_frame:parity=auto:deint=interlaced,scale=1280:720,setpts=PTS-STARTPTS[b];[a][b]ssim" \
    -f null - 2>&1 | grep -o 'All:[0-9.]*' | head -1 | cut -d: -f2)
  echo "$p $s"
}
read -r pe se < <(quality "$(ls "$work"/engine1/*.mp4)")
read -r pt st < <(quality "$work/tool1.mp4")

frames_e=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$(ls "$work"/engine1/*.mp4)")
frames_t=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/tool1.mp4")

printf "source: %s (1080i25, 10 s, fields of a moving 50p scene); medians of %s alternating rounds\n" "$src" "$rounds"
printf "%-34s %10s %8s %8s %8s\n" "" "seconds" "PSNR dB" "SSIM" "frames"
printf "%-34s %10s %8s %8s %8s\n" "tool (-vf bwdif)" "$tt" "$pt" "$st" "$frames_t"
printf "%-34s %10s %8s %8s %8s\n" "converter (command line, whole)" "$te" "$pe" "$se" "$frames_e"
printf "%-34s %10s\n" "engine: set-up + conversion + check" "$to"
printf "%-34s %10s\n" "engine: set-up + conversion" "$tn"
printf "%-34s %10s\n" "engine: output check" "$tc"
ratio() { awk "BEGIN{printf \"%.3f\", $1 / $2}"; }
printf "ratios to the tool: converter %s, engine with check %s, engine without check %s\n" \
  "$(ratio "$te" "$tt")" "$(ratio "$to" "$tt")" "$(ratio "$tn" "$tt")"
printf "output check: %s%% of the engine's conversion\n" "$(awk "BEGIN{printf \"%.2f\", 100 * $tc / $tn}")"
