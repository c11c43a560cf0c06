#!/usr/bin/env bash
# Demux throughput of a transport stream through FFmpeg's file I/O and through our own I/O for
# "unicode:utf8:" addresses. Builds a small program against the medialib sources.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${BENCH_DIR:-/tmp/mts-bench-unicode-io}"
mkdir -p "$work"
g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec sdl2) \
  "$here/benchmarks/unicode_io_bench.cpp" "$here"/src/core/medialib/*.cpp -o "$work/unicode_io_bench" -ldl -lpthread
src="$work/中文 名字 bench.mts"
if [ ! -f "$src" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=60 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 -c:v libx264 -preset ultrafast -b:v 16M \
    -c:a ac3 -b:a 256k -f mpegts "$src"
fi
ls -l "$src"
"$work/unicode_io_bench" "$src" "${ROUNDS:-5}"
