#!/usr/bin/env bash
# Deinterlacing of a 1080i25 recording with motion to the MP4-720p profile: the converter (task
# list, bwdif, output check) against the ffmpeg tool doing the same (-vf bwdif, same x264 options,
# size, rate and audio), in the same run, alternating, ROUNDS times (default 5).
#   quality: PSNR and SSIM of each 720p output against the source deinterlaced with the same filter
#            and scaled to 720p;
#   time:    median wall time of each, and their ratio;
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

# The x264 options of the profile's preset, as FFmpeg 5.1 options (printed by the engine itself).
g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec sdl2) "$here/benchmarks/engine_bench.cpp" \
  "$build/src/libmtscore.a" -o "$work/engine_bench" -lxml2 -ldl -lpthread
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

: >"$work/engine.times"
: >"$work/tool.times"
for i in $(seq "$rounds"); do
  if [ $((i % 2)) -eq 1 ]; then
    seconds engine "$work/engine$i" >>"$work/engine.times"
    seconds tool "$work/tool$i.mp4" >>"$work/tool.times"
  else
    seconds tool "$work/tool$i.mp4" >>"$work/tool.times"
    seconds engine "$work/engine$i" >>"$work/engine.times"
  fi
done
te=$(median <"$work/engine.times")
tt=$(median <"$work/tool.times")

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

# The output check's own time, from the converter's verbose log, against the conversion's.
rm -rf "$work/engine_check"
check=$("$cli" convert --profile MP4-720p --log-level verbose --output "$work/engine_check" "$src" 2>&1 |
  grep -o 'Output check: [0-9]* file(s) in [0-9.]* s' | awk '{print $(NF-1)}' | head -1)
frames_e=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$(ls "$work"/engine1/*.mp4)")
frames_t=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/tool1.mp4")

printf "source: %s (1080i25, 10 s, fields of a moving 50p scene)\n" "$src"
printf "%-10s %10s %8s %8s %8s\n" "" "median s" "PSNR dB" "SSIM" "frames"
printf "%-10s %10s %8s %8s %8s\n" "converter" "$te" "$pe" "$se" "$frames_e"
printf "%-10s %10s %8s %8s %8s\n" "tool" "$tt" "$pt" "$st" "$frames_t"
printf "time ratio converter/tool: %s (rounds %s, alternating)\n" "$(awk "BEGIN{printf \"%.3f\", $te / $tt}")" "$rounds"
printf "output check: %s s = %s%% of the conversion\n" "$check" "$(awk "BEGIN{printf \"%.2f\", 100 * $check / $te}")"
