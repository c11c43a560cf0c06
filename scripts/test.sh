#!/usr/bin/env bash
# Sets up, builds and runs every test, then the whole suite again in an AddressSanitizer and
# UndefinedBehaviorSanitizer build, and the engine's encoder and transcoding tests again in a
# ThreadSanitizer build. Any sanitizer report fails the run. MTS_SKIP_ASAN=1 / MTS_SKIP_TSAN=1 leave
# a sanitizer build out.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/build.sh"

# One format: every C++ file of the tree follows .clang-format.
unformatted=$(cd "$here" && git ls-files -z '*.cpp' '*.h' | xargs -0 -r -n 50 clang-format --dry-run -Werror 2>&1 |
  grep -F 'code should be clang-formatted' | cut -d: -f1 | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "These files do not follow .clang-format (clang-format -i fixes them):" >&2
  echo "$unformatted" >&2
  exit 1
fi
build="${BUILD_DIR:-$here/build}"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"

if [ "${MTS_SKIP_ASAN:-0}" != 1 ]; then
  # The tests bring their sanitizer options (tests/CMakeLists.txt, tests/support/SanitizerDefaults.cpp):
  # any report fails the test it occurs in, also one of the command-line converter the CLI tests run.
  asan="$build-asan"
  cmake -S "$here" -B "$asan" -G Ninja -DMTS_ASAN=ON >/dev/null
  cmake --build "$asan" -j"$(nproc)"
  ctest --test-dir "$asan" --output-on-failure -j"$(nproc)" --timeout 1800 "$@"
fi

if [ "${MTS_SKIP_TSAN:-0}" != 1 ]; then
  tsan="$build-tsan"
  cmake -S "$here" -B "$tsan" -G Ninja -DMTS_TSAN=ON >/dev/null
  cmake --build "$tsan" -j"$(nproc)" --target test_engine_encoder test_engine_transcode
  for program in test_engine_encoder test_engine_transcode; do
    (cd "$tsan/bin" && TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1" "./$program" --gtest_brief=1)
  done
fi
