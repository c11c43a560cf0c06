#!/usr/bin/env bash
# Where a command's threads spend its run, and where its cores stand idle. The command runs under
# `perf record -a` with the scheduler's switch and wake-up events and a cpu-clock sample every
# 4 ms; its processes (the command and every process below it) are then followed through the run:
#   run      time on a core (busy cores)
#   delay    threads runnable but waiting for a core (on average: a count of threads, not cores;
#            on a machine shared with other work it exceeds the cores)
#   idle     the usable cores minus run and delay, at least 0: cores no thread of the command
#            wanted
# per tenth of the run, and per kind of work, found from the library of each cpu-clock sample:
#   x264 (libx264), vdec (video decoding in libavcodec), deint (libavfilter: the deinterlacer),
#   scale (libswscale), audio (libavcodec and libswresample on a thread that does no video
#   decoding: the reader, the task thread, the tool's main thread), check (the converter's output
#   check, thread "mts-check"), kernel, other (the C library, demuxing, the converter's own code).
# Then per group of threads (name and main work): how many, their run, delay and sleep seconds.
#
# Usage: benchmarks/thread_picture.sh <label> <usable cores> <work folder> -- <command...>
#   (no command: the picture of the run recorded in the work folder before)
#   Needs perf with the sched tracepoints (root, or perf_event_paranoid <= -1); otherwise it says
#   so and runs nothing. The perf data stays in the work folder (`perf report -i`).
set -euo pipefail
label="$1" cores="$2" dir="$3"
shift 3
[ "${1:-}" = "--" ] && shift
mkdir -p "$dir"
data="$dir/sched.perf"
if ! command -v perf >/dev/null || ! perf record -q -a -e sched:sched_switch -o /dev/null true 2>/dev/null; then
  echo "($label: no thread picture, perf with the scheduler's events is not usable here)"
  exit 0
fi
rate=250

if [ $# -gt 0 ]; then  # without a command: the picture of the run recorded before
  perf record -q -a -o "$data" -e sched:sched_switch -e sched:sched_wakeup -e sched:sched_wakeup_new \
    -e sched:sched_migrate_task -e "cpu-clock/freq=$rate/" -- "$@" >/dev/null 2>"$dir/command.log" &
  perf_pid=$!
  # The command's processes: every process below perf, looked up while it runs.
  : >"$dir/pids"
  descendants() {
    local p
    for p in $(pgrep -P "$1" || true); do
      echo "$p"
      descendants "$p"
    done
  }
  while kill -0 "$perf_pid" 2>/dev/null; do
    descendants "$perf_pid" >>"$dir/pids"
    sleep 0.2
  done
  wait "$perf_pid" || { echo "$label: the command failed:" >&2; tail -5 "$dir/command.log" >&2; exit 1; }
  sort -u -o "$dir/pids" "$dir/pids"
fi

# Per switch-in of a thread (perf sched timehist): its end time, [tid/pid], sleep before it, its
# wait for a core, its run. Per cpu-clock sample: time, tid, pid, library.
perf sched timehist -i "$data" 2>/dev/null | awk 'NR > 3 && $3 ~ /\[/ {
    n = split($3, a, /[][\/]/); tid = a[n - 2]; pid = (n >= 4 && a[n - 1] != "") ? a[n - 1] : tid
    name = $3; sub(/\[[^]]*\]$/, "", name)
    printf "S %.6f %s %s %s %s %s %s\n", $1, tid, pid, name, $(NF - 2), $(NF - 1), $NF
  }' >"$dir/switches"
perf script -i "$data" -F comm,tid,pid,time,event,ip,dso 2>/dev/null | awk '/cpu-clock/ {
    for (i = 2; i < NF; i++) if ($i ~ /^[0-9]+\/[0-9]+$/) break
    comm = $1; for (j = 2; j < i; j++) comm = comm "_" $j
    split($i, a, "/"); t = $(i + 1); sub(/:$/, "", t)
    printf "C %.6f %s %s %s %s\n", t, a[2], a[1], $NF, comm
  }' >"$dir/samples"

awk -v cores="$cores" -v rate="$rate" -v label="$label" '
  function max0(x) { return x > 0 ? x : 0 }
  FILENAME ~ /pids$/ { mine[$1] = 1; next }
  !($4 in mine) { next }
  $1 == "S" {
    t = $2; tid = $3; name[tid] = $5; pidof[tid] = $4
    sl[tid] += $6 / 1000; dl[tid] += $7 / 1000; rn[tid] += $8 / 1000
    ev[++ne] = t; evrun[ne] = $8 / 1000; evdel[ne] = $7 / 1000
    if (first == "" || t - $8 / 1000 - $7 / 1000 < first) first = t - $8 / 1000 - $7 / 1000
    if (t > last) last = t
    next
  }
  $1 == "C" {
    dso = $5; tid = $3; comm = $6
    k = dso ~ /libx264/ ? "x264" : dso ~ /libswscale/ ? "scale" : dso ~ /libavfilter/ ? "deint" : \
        dso ~ /libavcodec|libswresample/ ? "codec" : dso ~ /kernel/ ? "kernel" : "other"
    if (k == "codec" && comm == "mts-check") k = "check"
    if (k == "codec" && (comm ~ /^mts-(read|task)$/ || tid == $4)) k = "audio"
    st[++ns] = $2; sk[ns] = k
    cnt[tid, k]++; tot[tid]++; cn[tid, comm]++
    if (cn[tid, comm] > cbest[tid]) { cbest[tid] = cn[tid, comm]; cname[tid] = comm }
    next
  }
  END {
    if (ne == 0) { print label ": no scheduler events of the command"; exit }
    span = last - first; slice = span / 10
    # The main work of a thread: the kind most of its samples show (codec work off the main, reader
    # and task threads is video decoding).
    split("x264 scale deint codec audio check kernel other", K, " ")
    for (tid in tot) {
      best = ""; bn = 0
      for (j = 1; j <= 8; j++) if (cnt[tid, K[j]] > bn) { bn = cnt[tid, K[j]]; best = K[j] }
      kindof[tid] = best == "codec" ? "vdec" : best
    }
    for (i = 1; i <= ne; i++) {
      s = int((ev[i] - first) / slice); if (s > 9) s = 9; if (s < 0) s = 0
      run[s] += evrun[i]; del[s] += evdel[i]
    }
    split("x264 vdec deint scale audio check kernel other", W, " ")
    for (i = 1; i <= ns; i++) {
      s = int((st[i] - first) / slice); if (s > 9) s = 9; if (s < 0) continue
      k = sk[i] == "codec" ? "vdec" : sk[i]
      kc[s, k]++; ksum[k]++; kall++
    }
    printf "%s: %.1f s, %d usable cores; cores per tenth of the run\n", label, span, cores
    printf "%-8s %5s %5s %5s |", "tenth", "run", "delay", "idle"
    for (j = 1; j <= 8; j++) printf " %5s", W[j]
    printf "   (kinds: share of run)\n"
    for (s = 0; s < 10; s++) {
      r = run[s] / slice; d = del[s] / slice; n = 0
      for (j = 1; j <= 8; j++) n += kc[s, W[j]]
      printf "%3d-%3d%% %5.2f %5.2f %5.2f |", s * 10, s * 10 + 10, r, d, max0(cores - r - d)
      for (j = 1; j <= 8; j++) printf " %5.2f", n ? r * kc[s, W[j]] / n : 0
      printf "\n"; R += run[s]; D += del[s]
    }
    printf "%-8s %5.2f %5.2f %5.2f |", "whole", R / span, D / span, max0(cores - (R + D) / span)
    for (j = 1; j <= 8; j++) printf " %5.2f", kall ? (R / span) * ksum[W[j]] / kall : 0
    printf "\n"
    printf "CPU %.1f s of %.1f core-s; threads waited %.1f s for a core\n", R, cores * span, D
    for (tid in rn) {
      g = (tid in cname ? cname[tid] : name[tid]) " (" (kindof[tid] == "" ? "-" : kindof[tid]) ")"
      gn[g]++; gr[g] += rn[tid]; gd[g] += dl[tid]; gs[g] += sl[tid]
    }
    printf "%-30s %7s %8s %8s %8s\n", "threads (name, main work)", "count", "run s", "delay s", "sleep s"
    for (g in gn) printf "@@%-30s %7d %8.1f %8.1f %8.1f\n", g, gn[g], gr[g], gd[g], gs[g]
  }' "$dir/pids" "$dir/switches" "$dir/samples" >"$dir/picture.txt"
grep -v '^@@' "$dir/picture.txt"
grep '^@@' "$dir/picture.txt" | sed 's/^@@//' | sort -k4,4gr | head -12
