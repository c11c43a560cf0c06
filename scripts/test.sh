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
  asan="$build-asan"
  cmake -S "$here" -B "$asan" -G Ninja -DMTS_ASAN=ON >/dev/null
  cmake --build "$asan" -j"$(nproc)"
  # Every report is written below $reports (one file per process), so that one in a child process
  # (the command-line converter run by its tests) fails the run even where the test expected the
  # child to fail. The tests set the halting and suppression options themselves (tests/CMakeLists.txt).
  reports="$asan/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  status=0
  ASAN_OPTIONS="log_path=$reports/report" ctest --test-dir "$asan" --output-on-failure -j"$(nproc)" --timeout 1800 "$@" ||
    status=$?
  found=$(grep -l -E 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$reports"/* 2>/dev/null || true)
  if [ -n "$found" ]; then
    echo "Sanitizer reports of the AddressSanitizer build:" >&2
    for report in $found; do cat "$report" >&2; done
    exit 1
  fi
  [ "$status" = 0 ] || exit "$status"
fi

if [ "${MTS_SKIP_TSAN:-0}" != 1 ]; then
  tsan="$build-tsan"
  cmake -S "$here" -B "$tsan" -G Ninja -DMTS_TSAN=ON >/dev/null
  cmake --build "$tsan" -j"$(nproc)" --target test_engine_encoder test_engine_transcode
  for program in test_engine_encoder test_engine_transcode; do
    (cd "$tsan/bin" && TSAN_OPTIONS="suppressions=$here/tests/tsan.supp halt_on_error=1" "./$program" --gtest_brief=1)
  done
fi
