#!/usr/bin/env bash
# Adding a folder of 200 camcorder recordings in the window ("添加文件目录..."): time to the first
# and to the last row, and the longest time between two repaints of the list while the rows come
# (want <= 100 ms), against ffprobe over the same files (one after the other, and as many at a
# time as the window probes at once). Under a real X server when xvfb-run is there, else on the
# offscreen platform. Uses an existing build ($BUILD_DIR, default ./build).
#   benchmarks/add_bench.sh      (FILES=n recordings, default 200; ROUNDS=n, default 3;
#                                 MTS_PROBE_THREADS=n probe threads of the window)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
work="${BENCH_DIR:-/tmp/mts-bench-add}"
files="${FILES:-200}"
rounds="${ROUNDS:-3}"
mkdir -p "$work/clips" "$work/out"
g++ -std=c++20 -O2 -fPIC -I"$here/src/core" -I"$here/src" -I"$build/generated" $(pkg-config --cflags Qt6Widgets) \
  "$here/benchmarks/add_bench.cpp" "$build/src/libmtsgui.a" "$build/src/libmtscore.a" \
  $(pkg-config --libs Qt6Widgets Qt6Svg libxml-2.0) -ldl -lpthread -o "$work/add_bench"

# Ten different 2-second 1080i recordings with AVCHD's 192-byte packets, each under several names
# (hard links): a card's folder of 00000.MTS, 00001.MTS, ...
card="$work/card_$files"
if [ ! -d "$card" ]; then
  for i in $(seq 0 9); do
    clip="$work/clips/clip$i.mts"
    [ -s "$clip" ] || ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=2,hue=h=$((i * 36))" \
      -f lavfi -i "sine=frequency=$((300 + i * 50)):sample_rate=48000:duration=2" -c:v libx264 -preset veryfast \
      -b:v 15M -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 \
      -output_ts_offset "$((i * 100))" -f mpegts -mpegts_m2ts_mode 1 "$clip"
  done
  mkdir -p "$card.tmp"
  for n in $(seq 0 $((files - 1))); do ln "$work/clips/clip$((n % 10)).mts" "$card.tmp/$(printf '%05d' "$n").MTS"; done
  mv "$card.tmp" "$card"
fi

threads=$(nproc)
if [ -n "${MTS_PROBE_THREADS:-}" ]; then threads=$MTS_PROBE_THREADS; elif [ "$threads" -gt 4 ]; then threads=4; fi
run_window() {
  if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$work/add_bench" "$card" "$work/out" "$files"
  else
    QT_QPA_PLATFORM=offscreen "$work/add_bench" "$card" "$work/out" "$files"
  fi
}
seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.2f", (e - s) / 1e9 }'; }

cd "$build/bin"
echo "window ($(command -v xvfb-run >/dev/null && echo xvfb || echo offscreen), $threads probe threads), $files files:"
for r in $(seq "$rounds"); do echo "  round $r: $(run_window)"; done

ls "$card"/*.MTS >"$work/list.txt"
for r in $(seq "$rounds"); do
  s=$(date +%s%N)
  while read -r f; do ffprobe -v error -show_format -show_streams "$f" >/dev/null; done <"$work/list.txt"
  m=$(date +%s%N)
  xargs -P "$threads" -n 1 ffprobe -v error -show_format -show_streams <"$work/list.txt" >/dev/null
  e=$(date +%s%N)
  echo "  ffprobe round $r: one after the other $(seconds "$s" "$m") s, $threads at a time $(seconds "$m" "$e") s"
done
