#!/usr/bin/env bash
# Builds the Debian package of both programs with CPack (the DEB generator) and prints its path.
# The package goes to ./build/package (or $BUILD_DIR/package). Install it with
#   sudo apt install ./build/package/mtsconverter_*.deb
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh" >&2
build="${BUILD_DIR:-$here/build}"
rm -f "$build"/package/mtsconverter_*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/package/mtsconverter_*.deb
