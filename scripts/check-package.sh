#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it unpacked into a temporary folder:
#   - the desktop entry and the AppStream metainfo pass desktop-file-validate and appstreamcli;
#   - the icons (scalable and 256/128/64/48 pixels) and the manual page are in place, and the page
#     formats without warnings;
#   - Depends names the package of every library the programs open at run time;
#   - one version: the package's, the metainfo release's and both programs' --version;
#   - started from another folder, the unpacked converter lists the catalogue and converts a clip,
#     and the unpacked window program finds its skin.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
deb="$("$here/scripts/package.sh")"
work="$(mktemp -d /tmp/check-package.XXXXXX)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
dpkg-deb -x "$deb" "$root"
failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}
echo "== $deb"

desktop="$(ls "$root"/usr/share/applications/*.desktop)"
app="$(basename "$desktop" .desktop)"
metainfo="$root/usr/share/metainfo/$app.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $(basename "$desktop")"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses $(basename "$metainfo")"
grep -qx 'Exec=mtsconverter %F' "$desktop" || fail "the desktop entry does not start 'mtsconverter %F'"
grep -q '^MimeType=.*video/mp2t;' "$desktop" || fail "the desktop entry does not claim video/mp2t"

[ -s "$root/usr/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "no scalable icon"
for size in 256 128 64 48; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
  got="$(identify -format '%wx%h' "$png" 2>/dev/null || echo missing)"
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size}: $got"
done

manpage="$root/usr/share/man/man1/mtsconverter-cli.1.gz"
if [ -s "$manpage" ]; then
  warnings="$(MANWIDTH=80 man --warnings -l "$manpage" 2>&1 >/dev/null || echo "man failed")"
  [ -z "$warnings" ] || fail "the manual page formats with warnings: $warnings"
else
  fail "no manual page for mtsconverter-cli"
fi

# The FFmpeg libraries, postproc and SDL are opened with dlopen: the shared-library scan cannot see
# them, so each must be named in Depends by the package that holds it.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
sonames=("libSDL2-2.0.so.0")
for lib in avutil avcodec avformat swscale swresample avfilter postproc; do
  sonames+=("lib$lib.so.$(pkg-config --modversion "lib$lib" | cut -d. -f1)")
done
for soname in "${sonames[@]}"; do
  owner="$(dpkg -S "*/$soname" 2>/dev/null | head -1 | cut -d: -f1)"
  if [ -z "$owner" ]; then
    fail "no installed package holds $soname"
  elif ! grep -qE "(^|[ ,|])$owner([ ,(|]|$)" <<<"$depends"; then
    fail "Depends lacks $owner (holds $soname)"
  fi
done

version="$(dpkg-deb -f "$deb" Version)"
[ "$("$root/usr/bin/mtsconverter-cli" --version)" = "mtsconverter-cli $version" ] || fail "mtsconverter-cli --version is not $version"
[ "$("$root/usr/bin/mtsconverter" --version)" = "mtsconverter $version" ] || fail "mtsconverter --version is not $version"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" || fail "the metainfo release is not $version"

# From a folder without a catalogue, the unpacked programs find their data in usr/share/mtsconverter.
elsewhere="$work/elsewhere"
mkdir -p "$elsewhere"
cd "$elsewhere"
listed="$("$root/usr/bin/mtsconverter-cli" profiles)" || fail "the unpacked converter cannot list the catalogue"
expected="$(cd "$build/bin" && ./mtsconverter-cli profiles)"
[ -n "$listed" ] && [ "$listed" = "$expected" ] || fail "the unpacked converter lists another catalogue"
echo "profiles from another folder: $(wc -l <<<"$listed") lines"

ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine -t 1 \
  -c:v libx264 -preset ultrafast -c:a ac3 -f mpegts clip.mts
if "$root/usr/bin/mtsconverter-cli" convert --profile MP4 --output "$elsewhere/out" clip.mts >/dev/null; then
  probed="$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$elsewhere"/out/*.mp4 | sort | tr '\n' ' ')"
  [ "$probed" = "audio video " ] || fail "the converted file holds: $probed"
else
  fail "the unpacked converter does not convert"
fi

# The window program on the offscreen platform: it reports a skin it cannot find on standard error.
status=0
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy timeout 8 "$root/usr/bin/mtsconverter" 2>"$work/gui.err" || status=$?
[ "$status" = 124 ] || fail "the unpacked window program ended with status $status: $(cat "$work/gui.err")"
if grep -q "no skin" "$work/gui.err"; then fail "the unpacked window program finds no skin"; fi

if ((failures)); then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: all checks passed"
