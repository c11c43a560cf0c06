#!/usr/bin/env bash
# Reports how long the encoder's Stop(true) takes for eight running conversions, over a few runs.
# Uses the encoder's test program of an existing build ($BUILD_DIR, default ./build).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
runs="${RUNS:-5}"
cd "$build/bin"
for _ in $(seq "$runs"); do
  ./test_engine_encoder --gtest_filter='EncoderTest.StoppingEightTasksReturnsPromptlyAndLeavesPlayablePartialOutputs' \
    | grep '\[ figure \]'
done
