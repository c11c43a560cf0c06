#!/usr/bin/env bash
# Sets up, builds and runs every test, then runs the encoder's tests again in a
# ThreadSanitizer build (any report fails the run).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"
build="${BUILD_DIR:-$here/build}"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"

if [ "${MTS_SKIP_TSAN:-0}" != 1 ]; then
  tsan="$build-tsan"
  cmake -S "$here" -B "$tsan" -G Ninja -DMTS_TSAN=ON >/dev/null
  cmake --build "$tsan" -j"$(nproc)" --target test_encoder
  (cd "$tsan/bin" && TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1" ./test_encoder --gtest_brief=1)
fi
