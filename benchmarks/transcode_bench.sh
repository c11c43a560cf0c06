#!/usr/bin/env bash
# Speed and memory of the command-line converter against the ffmpeg tool doing the same work, on
# two 20 s 1080i25 transport streams (H.264 interlaced, top field first, AC-3 stereo) made with
# the tool, to the catalogue's MP4 profile at 1280x720, x264 1200 kbit/s, AAC 128 kbit/s:
#   fast       a clean test picture coded fast (field-adaptive frames, no B-frames), quick to decode;
#   camcorder  as cameras write: macroblock-adaptive interlacing, B-frames, CABAC, a GOP of 12, a
#              grainy picture at about 15 Mbit/s (slow to decode), AC-3 256 kbit/s.
#   1 file:   one converter process against one tool process;
#   4 files:  the converter given four copies in one process (one task per file, all at once)
#             against four tool processes started together; memory is the converter's peak RSS
#             against the sum of the four tools' peak RSS.
# Each measurement runs ROUNDS rounds, the tool first in odd rounds and the converter first in even
# ones; wall time and peak RSS come from /usr/bin/time. It prints the medians of each side and the
# median of the per-round ratios (converter / tool), on all cores and pinned to two (taskset -c 0,1),
# then the quality of one round's outputs: PSNR of each against the same reference, frames, length.
# Last, the thread picture of the four files at once on all cores, for each side and fixture
# (benchmarks/thread_picture.sh: busy, waiting and idle cores per tenth of the run and per kind
# of work; needs perf).
#
# Run by hand:  benchmarks/transcode_bench.sh
#   ROUNDS=n      rounds per measurement (default 5)
#   CORES=all|2   only one of the two core sets (default both)
#   FIXTURES=fast|camcorder   only one of the two sources (default both)
#   PICTURE=0     no thread picture
#   JOBS=n        parallel build jobs (default: one per core)
#   BUILD_DIR     the converter's build, made here with scripts/build.sh (default ./build-bench, Release)
#   BENCH_DIR     work folder holding the fixture and the outputs (default /tmp/mts-bench-transcode)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-bench}"
work="${BENCH_DIR:-/tmp/mts-bench-transcode}"
rounds="${ROUNDS:-5}"
cores="${CORES:-all 2}"
case "$cores" in all | 2 | "all 2" | "2 all") ;; *) echo "CORES must be all or 2" >&2; exit 2 ;; esac
case "$rounds" in '' | *[!0-9]* | 0) echo "ROUNDS must be a positive number" >&2; exit 2 ;; esac
fixtures="${FIXTURES:-fast camcorder}"
for f in $fixtures; do
  case "$f" in fast | camcorder) ;; *) echo "FIXTURES must be fast or camcorder" >&2; exit 2 ;; esac
done

mkdir -p "$work"
"$here/scripts/setup.sh"
echo "Building the converter into $build ..."
BUILD_DIR="$build" CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Release ${CMAKE_ARGS:-}" "$here/scripts/build.sh" >"$work/build.log" 2>&1 ||
  { tail -20 "$work/build.log"; exit 1; }
cli="$build/bin/mtsconverter-cli"  # finds the catalogue (Profile/) next to itself

# The fixtures, made once: a moving 50p scene woven into 25 interlaced frames (each field its own
# moment, as a camcorder records), coded as interlaced H.264 with AC-3, in an M2TS stream; the
# camcorder one with sensor-like grain, B-frames and a camera's GOP at a camera's bitrate.
make_fixture() {  # <name> <file>
  local video
  if [ "$1" = fast ]; then
    video=(-vf interlace=scan=tff -c:v libx264 -profile:v high -preset ultrafast -b:v 12M
      -flags +ildct+ilme -x264-params interlaced=1:tff=1)
  else
    video=(-vf "noise=alls=10:allf=t,interlace=scan=tff" -c:v libx264 -profile:v high -level 4.1 -preset veryfast
      -b:v 15M -maxrate 17M -bufsize 12M -flags +ildct+ilme
      -x264-params interlaced=1:tff=1:bframes=2:b-pyramid=none:keyint=12:min-keyint=1:scenecut=0:open-gop=0)
  fi
  [ -s "$2" ] && return
  echo "Making the fixture $2 ..."
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i testsrc2=size=1920x1080:rate=50:duration=20 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
    "${video[@]}" -pix_fmt yuv420p -c:a ac3 -b:a 256k -ac 2 -f mpegts -mpegts_m2ts_mode 1 "$2.tmp"
  mv "$2.tmp" "$2"
}
src="" copies=()  # the current fixture and its four copies
use_fixture() {  # <name>
  local i stem
  [ "$1" = fast ] && stem="$work/bench_1080i25_20s" || stem="$work/camcorder_1080i25_20s"
  src="$stem.m2ts"
  make_fixture "$1" "$src"
  copies=()
  for i in 1 2 3 4; do
    [ -s "$stem.copy$i.m2ts" ] || cp "$src" "$stem.copy$i.m2ts"
    copies+=("$stem.copy$i.m2ts")
  done
}

# What the converter does with the MP4 profile, given to the tool:
# - x264: the profile's libx264-default preset as the engine passes it to libx264 (read once off the
#   engine's option dictionary with `engine_bench tool-args`; the loop-filter flag is left out,
#   libx264 no longer reads it). The x264 settings written into both outputs are compared at the
#   end, so a change on either side shows.
# - deinterlacing: the engine's default for an interlaced source, bwdif one picture per picture,
#   before scaling; scaling bicubic (the engine's scaler flags); the source's frame rate (25).
# - audio: AAC 128 kbit/s stereo at the profile's sample rate, 44100 Hz.
# shellcheck disable=SC2054  # commas inside option values
x264_args=(-coder 1 -cmp chroma -partitions i4x4,i8x8,p8x8,b8x8 -me_method hex -subq 7 -me_range 16
  -g 250 -keyint_min 25 -sc_threshold 40 -i_qfactor 0.71 -b_strategy 1 -qcomp 0.6 -qmin 10 -qmax 51
  -qdiff 4 -bf 3 -refs 3 -direct-pred 1 -trellis 1 -b-pyramid none -mixed-refs 1 -weightb 1 -8x8dct 1
  -fast-pskip 1 -mbtree 1 -wpredp 2)
deint="bwdif=mode=send_frame:parity=auto:deint=interlaced"
vchain="$deint,scale=1280:720:flags=bicubic"

pin=()    # the taskset prefix of the current core set
title=""  # and its name

tool() {  # <input> <output file>
  "${pin[@]}" /usr/bin/time -f "%e %M" -o "$2.time" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$1" \
    -vf "$vchain" -c:v libx264 "${x264_args[@]}" -b:v 1200k -c:a aac -b:a 128k -ar 44100 -ac 2 "$2" 2>"$2.log" ||
    { echo "the tool failed on $1:" >&2; tail -5 "$2.log" >&2; exit 1; }
}

converter() {  # <output folder> <input...>; the outputs are named by the converter itself
  local out="$1"
  shift
  rm -rf "$out"
  mkdir -p "$out"
  "${pin[@]}" /usr/bin/time -f "%e %M" -o "$out.time" "$cli" convert --profile MP4 --output "$out" \
    --size 1280x720 --vbitrate 1200K --abitrate 128K "$@" >"$out.log" 2>&1 ||
    { echo "the converter failed:" >&2; tail -5 "$out.log" >&2; exit 1; }
}

# Four tool processes started together: the batch's wall time and the sum of their peak RSS.
tool4() {  # <output prefix>
  local pids=() i t0 t1
  t0=$(date +%s.%N)
  for i in 1 2 3 4; do
    tool "${copies[i - 1]}" "$1$i.mp4" &
    pids+=($!)
  done
  for i in "${pids[@]}"; do wait "$i" || exit 1; done
  t1=$(date +%s.%N)
  echo "$(awk "BEGIN{printf \"%.2f\", $t1 - $t0}") $(cat "$1"[1-4].mp4.time | awk '{s += $2} END{print s}')" >"$1.time"
}

median() { sort -g | awk '{a[NR] = $1} END{print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
# The median over rounds of an awk expression of one round's "tool_s tool_kb conv_s conv_kb".
over_rounds() { awk "NF {print $2}" <<<"$1" | median; }  # <rows> <expression>

# One measurement: ROUNDS alternating rounds of `tool_run` and `conv_run` (functions that leave
# "seconds peak_kb" in the files $tfile and $cfile); adds a line to $table and the rounds to $rounds_text.
table="" rounds_text=""
measure() {  # <label> <tool_run> <tfile> <conv_run> <cfile>
  local label="$1" trun="$2" tfile="$3" crun="$4" cfile="$5" r rows=""
  for r in $(seq "$rounds"); do
    echo "  ${title%% (*}, $label: round $r of $rounds" >&2
    if [ $((r % 2)) -eq 1 ]; then "$trun"; "$crun"; else "$crun"; "$trun"; fi
    rows+="$(cat "$tfile") $(cat "$cfile")"$'\n'
  done
  # shellcheck disable=SC2016  # awk expressions
  table+=$(printf "%-18s %9.2f %9.0f %9.2f %9.0f %9.3f %9.3f" "$label" "$(over_rounds "$rows" '$1')" \
    "$(over_rounds "$rows" '$2 / 1024')" "$(over_rounds "$rows" '$3')" "$(over_rounds "$rows" '$4 / 1024')" \
    "$(over_rounds "$rows" '$3 / $1')" "$(over_rounds "$rows" '$4 / $2')")$'\n'
  rounds_text+="  $label (seconds, peak KB; tool then converter):"$'\n'
  rounds_text+=$(awk 'NF {printf "    round %d: %8.2f %9d   %8.2f %9d\n", NR, $1, $2, $3, $4}' <<<"$rows")$'\n'
}

one_tool() { tool "$src" "$work/tool1.mp4"; }
one_conv() { converter "$work/conv1" "$src"; }
four_tool() { tool4 "$work/tool4_"; }
four_conv() { converter "$work/conv4" "${copies[@]}"; }

# Quality and the work done, on the last round's single-file outputs.
psnr() {  # <output>: "average Y" PSNR of the output against the source deinterlaced and scaled as above
  local line
  line=$(ffmpeg -nostdin -hide_banner -i "$1" -i "$src" -filter_complex \
    "[0:v]setpts=PTS-STARTPTS[out];[1:v]$vchain,setpts=PTS-STARTPTS[ref];[out][ref]psnr" -an -f null - 2>&1 |
    grep -o 'PSNR y:[0-9.inf]* .* average:[0-9.inf]*' | tail -1)
  [ -n "$line" ] || { echo "no PSNR for $1" >&2; exit 1; }
  sed -E 's/PSNR y:([^ ]*) .* average:([^ ]*)/\2 \1/' <<<"$line"
}
vprobe() {  # <file> <stream selector> <entry>: its value
  ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1"
}
x264_settings() {  # the x264 settings written into the stream, without the thread counts
  LC_ALL=C grep -a -o -m1 'options: [[:print:]]*' "$1" | head -1 | tr ' ' '\n' |
    grep -v -E '^(options:|threads=|lookahead_threads=)'
}
video_md5() { ffmpeg -nostdin -v error -i "$1" -map 0:v -c copy -f md5 - | cut -d= -f2; }

quality() {
  local conv_outs conv_out tool_out conv_psnr conv_y tool_psnr tool_y side f p y conv4_outs
  conv_outs=("$work"/conv1/*.mp4)
  conv_out="${conv_outs[0]}"
  tool_out="$work/tool1.mp4"
  read -r conv_psnr conv_y < <(psnr "$conv_out")
  read -r tool_psnr tool_y < <(psnr "$tool_out")
  echo
  echo "== output quality and work (1 file, last round, ${title%% (*}) =="
  echo "PSNR against the source through $vchain"
  printf "%-10s %11s %9s %7s %9s %9s %13s %s\n" "" "PSNR avg dB" "PSNR Y dB" "frames" "video s" "file s" "size rate" "audio"
  for side in tool converter; do
    if [ "$side" = tool ]; then f="$tool_out" p="$tool_psnr" y="$tool_y"; else f="$conv_out" p="$conv_psnr" y="$conv_y"; fi
    printf "%-10s %11.2f %9.2f %7s %9s %9s %13s %s\n" "$side" "$p" "$y" "$(vprobe "$f" v:0 nb_frames)" \
      "$(vprobe "$f" v:0 duration)" "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")" \
      "$(vprobe "$f" v:0 width)x$(vprobe "$f" v:0 height) $(vprobe "$f" v:0 r_frame_rate)" \
      "$(vprobe "$f" a:0 codec_name) $(vprobe "$f" a:0 sample_rate) Hz $(vprobe "$f" a:0 channels) ch $(($(vprobe "$f" a:0 bit_rate) / 1000))k"
  done
  printf "PSNR difference (converter - tool): %s dB (goal: within 0.1 dB)\n" "$(awk "BEGIN{printf \"%+.3f\", $conv_psnr - $tool_psnr}")"
  if diff <(x264_settings "$tool_out") <(x264_settings "$conv_out") >/dev/null; then
    echo "x264 settings in the two streams: the same (thread counts aside)"
  else
    echo "x264 settings in the two streams DIFFER (< tool, > converter):"
    diff <(x264_settings "$tool_out") <(x264_settings "$conv_out") | grep '^[<>]' || true
  fi
  if [ "$(video_md5 "$tool_out")" = "$(video_md5 "$conv_out")" ]; then
    echo "video streams: bit-identical"
  else
    echo "video streams: not bit-identical"
  fi
  conv4_outs=("$work"/conv4/*.mp4)
  threads() { LC_ALL=C grep -a -o -m1 ' threads=[0-9]*' "$1" | head -1 | cut -d= -f2; }
  echo "x264 threads per stream: 1 file: tool $(threads "$tool_out"), converter $(threads "$conv_out");" \
    "4 files: tool $(threads "$work/tool4_1.mp4"), converter $(threads "${conv4_outs[0]}")"
  frames4() { local f; for f in "$@"; do vprobe "$f" v:0 nb_frames; done | paste -sd' '; }
  echo "4-file outputs, video frames: tool $(frames4 "$work"/tool4_[1-4].mp4), converter $(frames4 "${conv4_outs[@]}")"
}

# Where the four-file batch spends its time on all cores, each side once (not timed).
picture() {
  local usable
  usable=$(nproc)
  echo
  echo "== thread picture: 4 files at once, all cores, $fixture fixture (load before: $(cut -d' ' -f1-3 /proc/loadavg)) =="
  pin=()
  "$here/benchmarks/thread_picture.sh" "tool, 4 processes" "$usable" "$work/picture_tool" -- bash -c \
    "$(declare -f tool tool4); $(declare -p x264_args vchain copies pin work); tool4 $work/pic_tool4_"
  echo
  "$here/benchmarks/thread_picture.sh" "converter, 4 tasks" "$usable" "$work/picture_conv" -- \
    "$cli" convert --profile MP4 --output "$work/pic_conv4" --size 1280x720 --vbitrate 1200K --abitrate 128K \
    "${copies[@]}"
}

echo
echo "cores: $(nproc) (nproc)"
echo "work: MP4 profile, 1280x720, x264 1200 kbit/s, AAC 128 kbit/s; $rounds rounds each, tool first in odd rounds"
echo "converter: $cli"
for fixture in $fixtures; do
  use_fixture "$fixture"
  echo
  echo "##### $fixture fixture: $src (20 s, 1080i25 H.264 top field first + AC-3 48 kHz stereo)"
  for set in $cores; do
    if [ "$set" = 2 ]; then
      # shellcheck disable=SC2054
      pin=(taskset -c 0,1)
      title="pinned to 2 cores (taskset -c 0,1, the tool and the converter alike)"
    else
      pin=()
      title="all cores"
    fi
    table="" rounds_text=""
    measure "1 file" one_tool "$work/tool1.mp4.time" one_conv "$work/conv1.time"
    measure "4 files at once" four_tool "$work/tool4_.time" four_conv "$work/conv4.time"
    echo
    echo "== $title =="
    printf "%-18s %19s %19s %19s\n" "" "tool (median)" "converter (median)" "converter / tool"
    printf "%-18s %9s %9s %9s %9s %9s %9s\n" "" "seconds" "peak MB" "seconds" "peak MB" "time" "memory"
    printf "%s" "$table"
    echo "(ratios: median of the per-round ratios; 4 files: the tool's memory is the sum of its four processes)"
    printf "%s" "$rounds_text"
  done
  quality
  [ "${PICTURE:-1}" = 0 ] || picture
done
