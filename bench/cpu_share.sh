#!/usr/bin/env bash
# vornel's share of one core while it shows a live market, measured on the real
# binaries: scanner-sim on loopback, vornel in a 120x40 tmux pane, CPU time read from
# /proc over a fixed window, and vornel's resident size read every second of it
# (the whole process, per symbol). Two runs, each printed beside scanner-sim's own share:
#   ticking  scanner-sim at its default rate (10 batches a second, 2% of the symbols each)
#   still    the same market without updates (one batch per 1000 s): what the screen
#            costs when nothing changes
# With VORNEL_BASELINE_BIN naming another vornel (an older build, say), a third run,
# "baseline", measures that one ticking in the same way, beside the others.
#
# Usage: bench/cpu_share.sh [SYMBOLS [SECONDS]]     (default 100000 symbols, 30 s)
# Builds vornel and scanner-sim (Release) in $VORNEL_BENCH_BUILD, default build/release;
# VORNEL_BIN and SCANNER_SIM_BIN name other binaries to measure instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORNEL_BENCH_BUILD:-$root/build/release}
symbols=${1:-100000}
seconds=${2:-30}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON >/dev/null
fi
if [[ -z "${VORNEL_BIN:-}" || -z "${SCANNER_SIM_BIN:-}" ]]; then
  cmake --build "$build" -j2 --target vornel scanner-sim >/dev/null
fi
vornel=${VORNEL_BIN:-$build/vornel}
sim=${SCANNER_SIM_BIN:-$build/tools/scanner-sim/scanner-sim}

workdir=$(mktemp -d)
socket="vornel-cpu-$$"
sim_pid=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT

ticks_per_second=$(getconf CLK_TCK)

# User plus system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Resident size of a process, in kB.
resident_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }

# Runs one measurement of the vornel binary given; the other arguments go to scanner-sim.
measure() {
  local label=$1 client=$2
  shift 2
  "$sim" --host 127.0.0.1 --port 0 --symbols "$symbols" "$@" >"$workdir/sim.out" 2>"$workdir/sim.err" &
  sim_pid=$!
  local endpoint=
  for _ in $(seq 1 600); do
    endpoint=$(awk '$1 == "listening" && $2 == "ws" { print $3; exit }' "$workdir/sim.out")
    [[ -n "$endpoint" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$workdir/sim.err" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n "$endpoint" ]] || { echo "scanner-sim named no endpoint" >&2; exit 1; }

  tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 \
    "exec '$client' --url 'ws://$endpoint/api/ws/scanner'"
  local vornel_pid
  vornel_pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')

  # Wait for the market on the screen, then a few seconds for the start to settle.
  local shown=
  for _ in $(seq 1 1200); do
    if tmux -L "$socket" capture-pane -p | grep -q 'Connected  │  [1-9]'; then shown=1; break; fi
    sleep 0.1
  done
  [[ -n "$shown" ]] || { echo "vornel showed no market"; tmux -L "$socket" capture-pane -p; exit 1; } >&2
  sleep 5

  # The resident size is read every second of the window: it moves as the allocator
  # takes and gives back memory for the messages, so one reading says little.
  local v0 s0 v1 s1 t0 t1 r sum=0 peak=0 samples=0
  v0=$(cpu_ticks "$vornel_pid"); s0=$(cpu_ticks "$sim_pid"); t0=$(date +%s.%N)
  for _ in $(seq 1 "$seconds"); do
    sleep 1
    r=$(resident_kb "$vornel_pid")
    sum=$((sum + r)); samples=$((samples + 1))
    if ((r > peak)); then peak=$r; fi
  done
  v1=$(cpu_ticks "$vornel_pid"); s1=$(cpu_ticks "$sim_pid"); t1=$(date +%s.%N)
  awk -v label="$label" -v v=$((v1 - v0)) -v s=$((s1 - s0)) -v hz="$ticks_per_second" -v t0="$t0" -v t1="$t1" \
    -v mean=$((sum / samples)) -v peak="$peak" -v n="$symbols" \
    'BEGIN { t = t1 - t0
             printf "%-8s vornel %5.1f%% of one core   scanner-sim %5.1f%%   vornel resident %.1f MB mean, %.1f MB peak (%.0f, %.0f B per symbol)\n",
             label, 100 * v / hz / t, 100 * s / hz / t, mean / 1024, peak / 1024, mean * 1024 / n, peak * 1024 / n }'

  tmux -L "$socket" kill-server 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

echo "$symbols symbols, 120x40 pane, CPU time over $seconds s:"
measure ticking "$vornel"
measure still "$vornel" --rate 0.001
if [[ -n "${VORNEL_BASELINE_BIN:-}" ]]; then
  measure baseline "$VORNEL_BASELINE_BIN"
fi
