#!/usr/bin/env bash
# What the video hooks cost a batch: the same 5-second 1080i clip converted with the MP4 profile
# through the task list with the hooks switched off on their first call (what the task list does
# when there is nothing to draw), with do-nothing handlers that keep every frame's RGB round trip,
# and with a watermark on every frame. Best wall time of a few rounds per mode.
# Uses an existing build ($BUILD_DIR, default ./build): its libraries and staged catalogue.
#   benchmarks/hook_bench.sh        (TASKS=n parallel conversions, default 1; ROUNDS=n, default 3)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
work="${BENCH_DIR:-/tmp/mts-bench-hooks}"
tasks="${TASKS:-1}"
rounds="${ROUNDS:-3}"
mkdir -p "$work/out"
g++ -std=c++20 -O2 -fPIC -I"$here/src/core" -I"$here/src/gui" $(pkg-config --cflags Qt6Gui libavcodec sdl2) \
  "$here/benchmarks/hook_bench.cpp" "$build/src/libmtsgui.a" "$build/src/libmtscore.a" \
  $(pkg-config --libs Qt6Gui libxml-2.0) -ldl -lpthread -o "$work/hook_bench"

src="$work/sample_1080i.mts"
if [ ! -s "$src" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=5 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 -c:v libx264 -preset veryfast -b:v 12M \
    -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 -f mpegts "$src"
fi

cd "$build/bin"
for mode in off roundtrip watermark; do
  best=""
  for _ in $(seq "$rounds"); do
    rm -f "$work/out"/*
    line=$("$work/hook_bench" "$src" "$work/out" "$tasks" "$mode")
    t=$(echo "$line" | sed -E 's/.* in ([0-9.]+) s/\1/')
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$mode, $tasks task(s): best ${best} s"
done
