#!/usr/bin/env bash
# Lossless remux speed against the ffmpeg command-line tool doing the same stream copy (video and
# audio copied, nothing re-encoded) of a 60 s 1080i camcorder-style source, for the MP4, MKV and
# M2TS remux profiles. The two run alternately, ROUNDS times each (default 7); prints the median
# seconds of each and their ratio (engine / tool).
# Run by hand: benchmarks/remux_bench.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build-bench}"
work="${BENCH_DIR:-/tmp/mts-bench-remux}"
rounds="${ROUNDS:-7}"
mkdir -p "$work"
BUILD_DIR="$build" "$here/scripts/build.sh" >/dev/null
g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec libxml-2.0 sdl2) \
  "$here/benchmarks/remux_bench.cpp" "$build/src/libmtscore.a" -o "$work/remux_bench" -lxml2 -ldl -lpthread

src="$work/remux_1080i.m2ts"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -c:v libx264 -profile:v high -preset ultrafast \
    -g 12 -b:v 16M -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 \
    -f mpegts -mpegts_m2ts_mode 1 "$src"
fi
echo "source: $src ($(du -h "$src" | cut -f1))"

seconds() {  # wall-clock seconds of a command
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk "BEGIN{printf \"%.3f\", $t1 - $t0}"
}
median() { sort -n | awk '{a[NR]=$1} END{if (NR%2) print a[(NR+1)/2]; else printf "%.3f\n", (a[NR/2]+a[NR/2+1])/2}'; }

printf "%-12s %10s %10s %8s\n" "profile" "engine s" "tool s" "ratio"
for pair in Remux-MP4:mp4 Remux-MKV:mkv Remux-M2TS:m2ts; do
  profile="${pair%%:*}" ext="${pair##*:}"
  engine_times=() tool_times=()
  for _ in $(seq "$rounds"); do
    rm -f "$work"/bench_*."$ext" "$work/tool.$ext"
    engine_times+=("$(seconds "$work/remux_bench" "$build/bin/" "$profile" "$src" "$work")")
    tool_times+=("$(seconds ffmpeg -nostdin -hide_banner -loglevel error -y -i "$src" -map 0:v:0 -map 0:a:0 -c copy \
      "$work/tool.$ext")")
  done
  e=$(printf "%s\n" "${engine_times[@]}" | median)
  t=$(printf "%s\n" "${tool_times[@]}" | median)
  printf "%-12s %10s %10s %8s\n" "$profile" "$e" "$t" "$(awk "BEGIN{printf \"%.3f\", $e / $t}")"
done
