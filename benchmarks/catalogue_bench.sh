#!/usr/bin/env bash
# Catalogue load time, as at start-up (the selection service's loader reading Profile/ with every
# profile and codec file), of this checkout against an earlier revision (default: main): each
# side's own loader reads its own catalogue. The two alternate, ROUNDS times (default 9), each
# round a batch of LOADS loads (default 200); prints the median load of each side and the ratio.
# Run by hand: benchmarks/catalogue_bench.sh [base revision] [build folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
base="${1:-main}"
build="${2:-$here/build-bench}"
work="${BENCH_DIR:-/tmp/mts-bench-catalogue}"
rounds="${ROUNDS:-9}"
loads="${LOADS:-200}"
rm -rf "$work/base" "$work/head"
mkdir -p "$work/base" "$work/head"
BUILD_DIR="$build" "$here/scripts/build.sh" >/dev/null
cp -r "$here/Profile" "$work/head/"
git -C "$here" archive "$base" Profile src/core/profiles | tar -x -C "$work/base"
flags="-std=c++20 -O2 $(pkg-config --cflags libxml-2.0 libavcodec)"
# Each side's loader and catalogue objects; the rest (paths) from the current core library.
# shellcheck disable=SC2086
g++ $flags -I"$work/base/src/core" -I"$here/src/core" "$here/benchmarks/catalogue_bench.cpp" \
  "$work/base/src/core/profiles/PfDataService.cpp" "$work/base/src/core/profiles/Profile.cpp" \
  "$build/src/libmtscore.a" -o "$work/bench_base" -lxml2 -ldl -lpthread
# shellcheck disable=SC2086
g++ $flags -I"$here/src/core" "$here/benchmarks/catalogue_bench.cpp" "$build/src/libmtscore.a" \
  -o "$work/bench_head" -lxml2 -ldl -lpthread

median() { sort -n | awk '{a[NR]=$1} END{if (NR%2) print a[(NR+1)/2]; else printf "%.3f\n", (a[NR/2]+a[NR/2+1])/2}'; }
b=() h=()
for _ in $(seq "$rounds"); do
  b+=("$("$work/bench_base" "$work/base" "$loads" | sed -e 's/.*median \([0-9.]*\) ms.*/\1/')")
  h+=("$("$work/bench_head" "$work/head" "$loads" | sed -e 's/.*median \([0-9.]*\) ms.*/\1/')")
done
"$work/bench_base" "$work/base" 1 | sed -e "s/:.*//; s/^/$base: /"
"$work/bench_head" "$work/head" 1 | sed -e "s/:.*//; s/^/this checkout: /"
mb=$(printf "%s\n" "${b[@]}" | median)
mh=$(printf "%s\n" "${h[@]}" | median)
printf "median load: %s %s ms, this checkout %s ms, ratio %s\n" "$base" "$mb" "$mh" "$(awk "BEGIN{printf \"%.3f\", $mh / $mb}")"
