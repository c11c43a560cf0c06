#!/usr/bin/env bash
# Measures how the converter brings 5.1 sound to stereo, against the ffmpeg tool's "-ac 2" at the
# same codec, bit rate and sample rate:
#   - integrated loudness (EBU R128, ffmpeg's ebur128 filter) of a 5.1 clip with speech-like sound
#     in the centre channel and quiet ambience around it, with the AC-3 centre/surround levels at
#     -3 dB (the standard levels) and at the ffmpeg AC-3 encoder's defaults (-4.5/-6 dB);
#   - the same with the MP2 codec, whose integer samples make the resampler normalise its matrix;
#   - clipped samples and peak level of a loud clip whose plain Lo sum goes beyond full scale.
# Loudness and peaks do not depend on the machine's speed: one run of each gives the figures.
# Usage: scripts/measure-downmix.sh   (BUILD_DIR defaults to ./build; the converter must be built)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
cli="$build/bin/mtsconverter-cli"
[ -x "$cli" ] || { echo "build the converter first (scripts/build.sh)" >&2; exit 1; }
work="$(mktemp -d /tmp/measure-downmix.XXXXXX)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -v error -y "$@"; }

# 20 s: a voiced sound of four formant-weighted harmonics whose pitch glides and whose level
# follows syllables (4 per second) and phrases, in the centre; pink-noise ambience elsewhere.
speech51() {  # $1 output, $2 extra AC-3 options
  ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=20 \
    -filter_complex "\
aevalsrc='0.25*(0.55+0.45*sin(2*PI*4*t))*gt(sin(2*PI*0.35*t)\,-0.5)*(sin(2*PI*(140+20*sin(2*PI*0.5*t))*t)+0.7*sin(4*PI*(140+20*sin(2*PI*0.5*t))*t)+0.5*sin(6*PI*(140+20*sin(2*PI*0.5*t))*t)+0.25*sin(2*PI*2500*t)*sin(2*PI*4*t))':s=48000:d=20[c];\
anoisesrc=color=pink:amplitude=0.03:sample_rate=48000:duration=20:seed=1[l];\
anoisesrc=color=pink:amplitude=0.03:sample_rate=48000:duration=20:seed=2[r];\
anoisesrc=color=brown:amplitude=0.05:sample_rate=48000:duration=20:seed=3,lowpass=f=100[lfe];\
anoisesrc=color=pink:amplitude=0.02:sample_rate=48000:duration=20:seed=4[sl];\
anoisesrc=color=pink:amplitude=0.02:sample_rate=48000:duration=20:seed=5[sr];\
[l][r][c][lfe][sl][sr]join=inputs=6:channel_layout=5.1(side):map=0.0-FL|1.0-FR|2.0-FC|3.0-LFE|4.0-SL|5.0-SR[a]" \
    -map 0:v -map '[a]' -c:v libx264 -preset ultrafast -c:a ac3 -b:a 448k $2 -f mpegts "$1"
}

# 5 s, left, centre and left surround in phase at 0.6: the plain Lo sum peaks at 1.45.
loud51() {
  ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=5 \
    -f lavfi -i "aevalsrc=0.6*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)|0.6*sin(2*PI*440*t)|0|0.6*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=5:c=5.1(side)" \
    -c:v libx264 -preset ultrafast -c:a ac3 -b:a 448k -center_mixlev 0.707 -surround_mixlev 0.707 -f mpegts "$1"
}

loudness() {  # integrated loudness in LUFS
  ffmpeg -nostdin -hide_banner -i "$1" -map 0:a:0 -af ebur128 -f null - 2>&1 | awk '/Integrated loudness:/{f=1} f&&/I:/{print $2; exit}'
}
peak() {  # peak level of the decoded sound in dBFS
  ffmpeg -nostdin -hide_banner -i "$1" -map 0:a:0 -af astats=measure_perchannel=none -f null - 2>&1 | awk '/Overall/{f=1} f&&/Peak level dB/{print $NF; exit}'
}
clipped() {  # decoded samples at full scale (16-bit)
  ffmpeg -nostdin -v error -i "$1" -map 0:a:0 -c:a pcm_s16le -f s16le - | python3 -c '
import sys, array
a = array.array("h"); a.frombytes(sys.stdin.buffer.read())
print(sum(1 for v in a if v >= 32767 or v <= -32768))'
}

ours() {  # $1 source, $2 profile, $3 audio bit rate -> path of the output
  local out="$work/ours-$2-$(basename "$1")"
  rm -rf "$out"; mkdir -p "$out"
  (cd "$build/bin" && ./mtsconverter-cli convert --profile "$2" --abitrate "$3" --output "$out" "$1" >/dev/null 2>&1)
  ls "$out"/* | head -1
}

speech51 "$work/speech_3db.mts" "-center_mixlev 0.707 -surround_mixlev 0.707"
speech51 "$work/speech_default.mts" ""
loud51 "$work/loud.mts"

printf '%-34s %12s %12s %12s\n' "clip / codec" "source LUFS" "ours LUFS" "-ac 2 LUFS"
for src in speech_3db speech_default; do
  s="$work/$src.mts"
  o=$(ours "$s" MP4 192K)
  ff -i "$s" -map 0:a -ac 2 -ar 44100 -c:a aac -b:a 192k "$work/ref-$src.m4a"
  printf '%-34s %12s %12s %12s\n' "$src / AAC 192k 44.1 kHz" "$(loudness "$s")" "$(loudness "$o")" "$(loudness "$work/ref-$src.m4a")"
  o=$(ours "$s" MPEG-1 192K)
  ff -i "$s" -map 0:a -ac 2 -ar 44100 -c:a mp2 -b:a 192k "$work/ref-$src.mp2"
  printf '%-34s %12s %12s %12s\n' "$src / MP2 192k 44.1 kHz" "$(loudness "$s")" "$(loudness "$o")" "$(loudness "$work/ref-$src.mp2")"
done

echo
printf '%-34s %14s %14s %14s %14s\n' "loud clip / codec" "ours peak dB" "ours clipped" "-ac 2 peak dB" "-ac 2 clipped"
o=$(ours "$work/loud.mts" MP4 192K)
ff -i "$work/loud.mts" -map 0:a -ac 2 -ar 44100 -c:a aac -b:a 192k "$work/ref-loud.m4a"
printf '%-34s %14s %14s %14s %14s\n' "AAC 192k" "$(peak "$o")" "$(clipped "$o")" "$(peak "$work/ref-loud.m4a")" "$(clipped "$work/ref-loud.m4a")"
o=$(ours "$work/loud.mts" MPEG-1 192K)
ff -i "$work/loud.mts" -map 0:a -ac 2 -ar 44100 -c:a mp2 -b:a 192k "$work/ref-loud.mp2"
printf '%-34s %14s %14s %14s %14s\n' "MP2 192k" "$(peak "$o")" "$(clipped "$o")" "$(peak "$work/ref-loud.mp2")" "$(clipped "$work/ref-loud.mp2")"
