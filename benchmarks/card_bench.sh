#!/usr/bin/env bash
# A memory card at once: 64 short 1080i recordings (4 s each, 1080i25 H.264 top field first +
# AC-3 stereo in .mts, made with the ffmpeg tool) converted by one command-line converter process
# (MP4 profile, 1280x720, x264 1200 kbit/s, AAC 128 kbit/s) against the ffmpeg tool doing the same
# work over the same files, one process per file through `xargs -P N`, where N is the number of
# tasks the converter runs at once (read off its log line "Tasks at once: N of 64").
#
# Each core set runs ROUNDS rounds, the tool first in odd rounds and the converter first in even
# ones. Wall time and the converter's peak RSS come from /usr/bin/time -v; the tool's peak memory is
# the peak of the summed RSS of its running processes, sampled every 0.1 s (its largest single
# process is shown beside it). The load average is printed before and after each round: the
# machine may be shared. Goals: converter / tool wall time <= 1.00; converter peak <= 4 GiB on all
# cores and <= 2 GiB pinned to two cores.
#
# Run by hand:  benchmarks/card_bench.sh
#   ROUNDS=n      rounds per core set (default 3)
#   CORES=all|2   only one of the two core sets (default both)
#   FILES=n       recordings (default 64)
#   BUILD_DIR     the converter's build, made here with scripts/build.sh (default ./build-bench, Release)
#   BENCH_DIR     work folder holding the recordings and the outputs (default /tmp/mts-bench-card)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
work="${BENCH_DIR:-/tmp/mts-bench-card}"
rounds="${ROUNDS:-3}"
cores="${CORES:-all 2}"
files="${FILES:-64}"
case "$cores" in all | 2 | "all 2" | "2 all") ;; *) echo "CORES must be all or 2" >&2; exit 2 ;; esac
case "$rounds" in '' | *[!0-9]* | 0) echo "ROUNDS must be a positive number" >&2; exit 2 ;; esac
case "$files" in '' | *[!0-9]* | 0) echo "FILES must be a positive number" >&2; exit 2 ;; esac

mkdir -p "$work/card"
"$here/scripts/setup.sh"
echo "Building the converter into $build ..."
BUILD_DIR="$build" CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-}" "$here/scripts/build.sh" >"$work/build.log" 2>&1 ||
  { tail -20 "$work/build.log"; exit 1; }
cli="$build/bin/mtsconverter-cli"

# The recordings: one made with the tool, as a camcorder records (each field its own moment of a
# moving 50p scene), and copied under the card's numbering.
src="$work/card_1080i25_4s.mts"
if [ ! -s "$src" ]; then
  echo "Making the recording $src ..."
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=50:duration=4 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
    -vf interlace=scan=tff -c:v libx264 -profile:v high -preset ultrafast -b:v 12M \
    -flags +ildct+ilme -x264-params interlaced=1:tff=1 -pix_fmt yuv420p \
    -c:a ac3 -b:a 256k -ac 2 -f mpegts -mpegts_m2ts_mode 1 "$src.tmp"
  mv "$src.tmp" "$src"
fi
card=()
for i in $(seq -f %05g 0 $((files - 1))); do
  [ -s "$work/card/$i.MTS" ] || cp "$src" "$work/card/$i.MTS"
  card+=("$work/card/$i.MTS")
done

# The converter's MP4 profile given to the tool, as in benchmarks/transcode_bench.sh: the x264
# settings of the profile's preset, bwdif deinterlacing before a bicubic scale, AAC at 44100 Hz.
# shellcheck disable=SC2054  # commas inside option values
x264_args=(-coder 1 -cmp chroma -partitions i4x4,i8x8,p8x8,b8x8 -me_method hex -subq 7 -me_range 16
  -g 250 -keyint_min 25 -sc_threshold 40 -i_qfactor 0.71 -b_strategy 1 -qcomp 0.6 -qmin 10 -qmax 51
  -qdiff 4 -bf 3 -refs 3 -direct-pred 1 -trellis 1 -b-pyramid none -mixed-refs 1 -weightb 1 -8x8dct 1
  -fast-pskip 1 -mbtree 1 -wpredp 2)
vchain="bwdif=mode=send_frame:parity=auto:deint=interlaced,scale=1280:720:flags=bicubic"
export vchain
tool_line="ffmpeg -nostdin -hide_banner -loglevel error -y -i \"\$1\" -vf \"\$vchain\" -c:v libx264 ${x264_args[*]}"
tool_line+=" -b:v 1200k -c:a aac -b:a 128k -ar 44100 -ac 2 \"\$2/\$(basename \"\$1\").mp4\""

pin=()  # the taskset prefix of the current core set
parallel=1

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Peak of the summed RSS (KB) of every process below `pid`, sampled every 0.1 s until it ends.
tree_peak() {  # <pid> <output file>
  local pid="$1" peak=0 sum
  while kill -0 "$pid" 2>/dev/null; do
    sum=$(ps -e -o pid=,ppid=,rss= | awk -v root="$pid" '
      {parent[$1] = $2; rss[$1] = $3}
      END {for (p in rss) {q = p; while (q in parent && q != root && q > 1) q = parent[q]; if (q == root && p != root) s += rss[p]}; print s + 0}')
    [ "$sum" -gt "$peak" ] && peak=$sum
    sleep 0.1
  done
  echo "$peak" >"$2"
}

tool() {  # leaves "seconds peak_kb largest_kb" in $work/tool.time
  local out="$work/tool_out"
  rm -rf "$out"
  mkdir -p "$out"
  printf '%s\n' "${card[@]}" | "${pin[@]}" /usr/bin/time -v -o "$work/tool.timev" \
    xargs -P "$parallel" -I{} sh -c "$tool_line" sh {} "$out" 2>"$work/tool.log" &
  local pid=$!
  tree_peak "$pid" "$work/tool.peak"
  wait "$pid" || { echo "the tool failed:" >&2; tail -5 "$work/tool.log" >&2; exit 1; }
  [ "$(find "$out" -name '*.mp4' | wc -l)" -eq "$files" ] || { echo "the tool made too few outputs" >&2; exit 1; }
  echo "$(wall "$work/tool.timev") $(cat "$work/tool.peak") $(maxrss "$work/tool.timev")" >"$work/tool.time"
}

converter() {  # leaves "seconds peak_kb" in $work/conv.time
  local out="$work/conv_out"
  rm -rf "$out"
  mkdir -p "$out"
  "${pin[@]}" /usr/bin/time -v -o "$work/conv.timev" "$cli" convert --profile MP4 --log-level info --output "$out" \
    --size 1280x720 --vbitrate 1200K --abitrate 128K "${card[@]}" >"$work/conv.log" 2>"$work/conv.err" ||
    { echo "the converter failed:" >&2; tail -5 "$work/conv.err" >&2; exit 1; }
  [ "$(find "$out" -name '*.mp4' | wc -l)" -eq "$files" ] || { echo "the converter made too few outputs" >&2; exit 1; }
  echo "$(wall "$work/conv.timev") $(maxrss "$work/conv.timev")" >"$work/conv.time"
}

# /usr/bin/time -v fields: the wall clock ("h:mm:ss" or "m:ss.ss") in seconds, the peak RSS in KB.
wall() { awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$1"; }
maxrss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
median() { sort -g | awk '{a[NR] = $1} END{print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo
echo "cores: $(getconf _NPROCESSORS_ONLN) online; load average now $(load)"
echo "recordings: $files x $src (4 s, 1080i25 H.264 tff + AC-3 48 kHz stereo)"
echo "work: MP4 profile, 1280x720, x264 1200 kbit/s, AAC 128 kbit/s; $rounds rounds per core set"
echo "converter: $cli"
for set in $cores; do
  if [ "$set" = 2 ]; then
    pin=(taskset -c 0,1)
    title="pinned to 2 cores (taskset -c 0,1, the tool and the converter alike)"
  else
    pin=()
    title="all cores"
  fi
  # A first converter run: how many tasks it runs at once here (and warm file caches).
  converter
  parallel=$(grep -o 'Tasks at once: [0-9]*' "$work/conv.err" | head -1 | awk '{print $4}')
  [ -n "$parallel" ] || { echo "no 'Tasks at once' line in the converter's log" >&2; exit 1; }
  rows=""
  rounds_text=""
  for r in $(seq "$rounds"); do
    echo "  $title: round $r of $rounds (load $(load))" >&2
    before=$(load)
    if [ $((r % 2)) -eq 1 ]; then tool; converter; else converter; tool; fi
    rows+="$(cat "$work/tool.time") $(cat "$work/conv.time")"$'\n'
    rounds_text+=$(printf "    round %d: tool %7.2f s %8.0f MB (largest %5.0f MB)   converter %7.2f s %8.0f MB   load %s -> %s" \
      "$r" $(cat "$work/tool.time" | awk '{print $1, $2 / 1024, $3 / 1024}') \
      $(cat "$work/conv.time" | awk '{print $1, $2 / 1024}') "$before" "$(load)")$'\n'
  done
  over() { awk "NF {print $1}" <<<"$rows" | median; }  # <awk expression over "t_s t_kb t_max c_s c_kb">
  echo
  echo "== $title: $files recordings, $parallel at once (xargs -P $parallel for the tool) =="
  printf "%-10s %10s %12s\n" "" "seconds" "peak MB"
  printf "%-10s %10.2f %12.0f   (summed over its processes; largest one %.0f MB)\n" "tool" "$(over '$1')" \
    "$(over '$2 / 1024')" "$(over '$3 / 1024')"
  printf "%-10s %10.2f %12.0f\n" "converter" "$(over '$4')" "$(over '$5 / 1024')"
  printf "converter / tool: time %.3f, memory %.3f (medians of the per-round ratios)\n" "$(over '$4 / $1')" \
    "$(over '$5 / $2')"
  printf "%s" "$rounds_text"
  grep -o 'Tasks at once: .*' "$work/conv.err" | head -1 | sed 's/^/    converter: /'
done
