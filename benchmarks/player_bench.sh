#!/usr/bin/env bash
# The preview player playing the 20 s 1080i AVCHD-like fixture, against the ffmpeg tool decoding
# the same file at real time (-re): CPU use (cores = CPU seconds / wall seconds), pictures dropped,
# and the resident memory over a 2-minute file (it must stay flat: the queues are bounded).
# The two sides run alternately, ROUNDS times each (default 3); medians are printed.
# Then the seek latency (request to the picture at the target on screen; median and 95th
# percentile, SEEKS seeks each while playing and while paused, default 30) on 20 s 1080i clips
# with a key picture every 0.48 s and every 4 s (B-frames, open GOPs).
# Run by hand: benchmarks/player_bench.sh     (SDL_AUDIODRIVER defaults to dummy)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${BENCH_DIR:-/tmp/mts-bench-player}"
rounds="${ROUNDS:-3}"
seeks="${SEEKS:-30}"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
mkdir -p "$work"
g++ -std=c++20 -O2 -I"$here/src/core" $(pkg-config --cflags libavcodec sdl2) "$here/benchmarks/player_bench.cpp" \
  "$here"/src/core/medialib/*.cpp "$here"/src/core/probe/*.cpp "$here"/src/core/player/*.cpp \
  -o "$work/player_bench" -ldl -lpthread -lxml2

make_clip() {  # make_clip <seconds> <file> [<extra encoder options>]
  [ -f "$2" ] && return
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$1" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$1" -c:v libx264 -profile:v high -preset ultrafast \
    -g 12 -b:v 8M -flags +ildct+ilme -x264-params interlaced=1:tff=1${3:-} -pix_fmt yuv420p -c:a ac3 -b:a 256k \
    -ac 2 -f mpegts -mpegts_m2ts_mode 1 "$2.tmp" && mv "$2.tmp" "$2"
}
clip="$work/avchd_1080i_20s.m2ts"
long="$work/avchd_1080i_120s.m2ts"
make_clip 20 "$clip"
make_clip 120 "$long"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/ours.txt"
: >"$work/tool.txt"
for r in $(seq "$rounds"); do
  line=$("$work/player_bench" "$clip")
  echo "player round $r: $line"
  echo "$line" >>"$work/ours.txt"
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" ffmpeg -nostdin -v error -re -i "$clip" -f null - 
  read -r wall user sys <"$work/time.txt"
  cores=$(awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", (u + s) / w }')
  echo "ffmpeg -re round $r: wall $wall s  cpu $(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}') s  cores $cores"
  echo "$cores" >>"$work/tool.txt"
done
ours=$(awk '{ for (i = 1; i <= NF; ++i) if ($i == "cores") print $(i + 1) }' "$work/ours.txt" | median)
tool=$(median <"$work/tool.txt")
dropped=$(awk '{ for (i = 1; i <= NF; ++i) if ($i == "dropped") print $(i + 1) }' "$work/ours.txt" | median)
echo "median cores: player $ours, ffmpeg -re $tool, difference $(awk -v a="$ours" -v b="$tool" 'BEGIN{printf "%.2f", a - b}')"
echo "median pictures dropped: $dropped"
echo "2-minute file:"
"$work/player_bench" "$long"
for gop in 12 100; do
  clip="$work/gop${gop}_1080i_20s.m2ts"
  make_clip 20 "$clip" ":keyint=$gop:min-keyint=$gop:bframes=2:open-gop=1"
  echo "key picture every $(awk -v g="$gop" 'BEGIN { printf "%.2f", g / 25 }') s:"
  "$work/player_bench" --seeks "$seeks" "$clip"
done
