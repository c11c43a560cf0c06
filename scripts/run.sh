#!/usr/bin/env bash
# Sets up, builds and runs the converter from the staged folder (build/bin), which holds
# the catalogue and the other run-time folders. Without arguments it lists the catalogue.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
cd "${BUILD_DIR:-$here/build}/bin"
if [ $# -eq 0 ]; then set -- profiles; fi
exec ./mtsconverter-cli "$@"
