#!/usr/bin/env bash
# Speed and memory of the engine against the ffmpeg command-line tool on a 20 s 1080i source,
# with the MP4 profile's settings (x264 1200 kbit/s at 1280x720, AAC 128 kbit/s):
#   one conversion, and four at once (four tool processes vs. four tasks in one process).
# Run by hand: benchmarks/engine_bench.sh [build folder]   (ROUNDS=n repeats each measurement)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-bench}"
work="${BENCH_DIR:-/tmp/mts-bench-engine}"
rounds="${ROUNDS:-3}"
mkdir -p "$work"
BUILD_DIR="$build" "$here/scripts/build.sh" >/dev/null
g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec sdl2) "$here/benchmarks/engine_bench.cpp" \
  "$build/src/libmtscore.a" -o "$work/engine_bench" -lxml2 -ldl -lpthread

src="$work/bench_1080i.m2ts"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -c:v libx264 -profile:v high -preset ultrafast -b:v 12M \
    -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 \
    -f mpegts -mpegts_m2ts_mode 1 "$src"
fi

# The tool gets the same encoder settings as the engine: the record's libx264-default preset as
# FFmpeg 5.1 options (printed by the engine itself), frame rate 30, size, bitrates.
tool_video_args="$("$work/engine_bench" "$src" "$work" tool-args | grep -v '^-flags ' | sed -e 's/^-b /-b:v /' | tr '\n' ' ')"
echo "tool video options: $tool_video_args"
tool() {  # $1 = output
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$src" -c:v libx264 $tool_video_args -r 30 -s 1280x720 \
    -aspect 16:9 -c:a aac -b:a 128k -ar 48000 -ac 2 "$1"
}
export -f tool
export src tool_video_args

# The round of median wall time among "seconds peak_kb" lines.
median_round() { sort -g | awk 'NF {a[++n] = $0} END{print a[int((n + 1) / 2)]}'; }

# measure <command...>: prints "seconds peak_kb" of the median round
measure() {
  local rows=""
  for _ in $(seq "$rounds"); do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null
    rows+="$(cat "$work/time.txt")"$'\n'
  done
  median_round <<<"$rows"
}

# four tool processes at once: wall time of the batch and the sum of their peak RSS
tool4() {
  local pids=() i
  for i in 0 1 2 3; do /usr/bin/time -f "%M" -o "$work/mem$i.txt" bash -c "tool $work/tool4_$i.mp4" & pids+=($!); done
  wait "${pids[@]}"
}
measure4() {
  local rows="" t0 t1
  for _ in $(seq "$rounds"); do
    t0=$(date +%s.%N); tool4; t1=$(date +%s.%N)
    rows+="$(awk "BEGIN{print $t1 - $t0}") $(cat "$work"/mem?.txt | awk '{s+=$1} END{print s}')"$'\n'
  done
  median_round <<<"$rows"
}

read -r t1 m1 < <(measure bash -c "tool $work/tool1.mp4")
read -r e1 n1 < <(measure "$work/engine_bench" "$src" "$work" 1)
read -r t4 m4 < <(measure4)
read -r e4 n4 < <(measure "$work/engine_bench" "$src" "$work" 4 share)
read -r a4 p4 < <(measure "$work/engine_bench" "$src" "$work" 4 auto)
read -r h1 q1 < <(measure "$work/engine_bench" "$src" "$work" 1 share handler)
ratio() { awk "BEGIN{printf \"%.3f\", $1 / $2}"; }
printf "%-34s %8s %10s\n" "run (median of $rounds)" "seconds" "peak KB"
printf "%-34s %8s %10s\n" "tool, 1 conversion" "$t1" "$m1"
printf "%-34s %8s %10s   time x%s  memory x%s\n" "engine, 1 conversion" "$e1" "$n1" "$(ratio "$e1" "$t1")" "$(ratio "$n1" "$m1")"
printf "%-34s %8s %10s   time x%s  (output hook handler, for information)\n" "engine, 1 conversion + hook" "$h1" "$q1" "$(ratio "$h1" "$t1")"
printf "%-34s %8s %10s\n" "tool, 4 processes" "$t4" "$m4"
printf "%-34s %8s %10s   time x%s  memory x%s\n" "engine, 4 tasks (shared cores)" "$e4" "$n4" "$(ratio "$e4" "$t4")" "$(ratio "$n4" "$m4")"
printf "%-34s %8s %10s   time x%s  memory x%s\n" "engine, 4 tasks (auto threads)" "$a4" "$p4" "$(ratio "$a4" "$t4")" "$(ratio "$p4" "$m4")"
