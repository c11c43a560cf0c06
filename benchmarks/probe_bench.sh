#!/usr/bin/env bash
# Probing plus the first thumbnail of a 1080i AVCHD-like file, against the command-line tools
# doing the same work: ffprobe for the streams, then ffmpeg decoding one picture.
# Whole processes are timed on both sides (our process includes loading the libraries).
# Run by hand: benchmarks/probe_bench.sh   (ROUNDS=n repeats each measurement; best is kept)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${BENCH_DIR:-/tmp/mts-bench-probe}"
rounds="${ROUNDS:-10}"
mkdir -p "$work"
g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec sdl2) "$here/benchmarks/probe_bench.cpp" \
  "$here"/src/core/medialib/*.cpp "$here"/src/core/probe/*.cpp -o "$work/probe_bench" -ldl -lpthread

src="$work/avchd_1080i.m2ts"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=3 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -profile:v high -preset ultrafast \
    -b:v 8M -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 \
    -f mpegts -mpegts_m2ts_mode 1 "$src"
fi

# best <command...>: the best wall time in seconds over the rounds
best() {
  local b=""
  for _ in $(seq "$rounds"); do
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1
    local t
    t=$(tail -1 "$work/time.txt")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
tools() {
  ffprobe -v error -show_format -show_streams "$src" >/dev/null
  ffmpeg -nostdin -v error -i "$src" -an -frames:v 1 -f null -
}
export -f tools
export src

echo "In-process figures:"
"$work/probe_bench" "$src" 5
ours=$(best "$work/probe_bench" "$src" 1)
probe=$(best ffprobe -v error -show_format -show_streams "$src")
frame=$(best ffmpeg -nostdin -v error -i "$src" -an -frames:v 1 -f null -)
both=$(best bash -c tools)
echo "decoder process (load libraries, probe, report, first picture, bitmap): ${ours} s"
echo "ffprobe: ${probe} s, ffmpeg one picture: ${frame} s, both one after the other: ${both} s"
awk -v a="$ours" -v b="$both" 'BEGIN { printf "ratio decoder / tools: %.2f\n", a / b }'
