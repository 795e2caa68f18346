#!/usr/bin/env bash
# vornel's peak resident size when a whole market arrives as one snapshot text, beside
# its steady resident size when the same market arrives in parts, on the real binaries:
# scanner-sim on loopback, vornel in a 120x40 tmux pane. Two runs:
#   parts     scanner-sim's own feed: the market as texts of at most 128 KiB, then
#             updates at the default rate; the steady size is the mean of one reading
#             a second over the window
#   one-text  the same market as one snapshot text (about 240 bytes a symbol, 24 MB at
#             100,000 symbols), then nothing; the peak is the kernel's high-water mark
#             of the process (VmHWM), which no sampling can miss
# The figure is the one-text peak over the parts' steady size.
#
# Usage: bench/snapshot_peak.sh [SYMBOLS [SECONDS]]     (default 100000 symbols, 15 s)
# Builds vornel and scanner-sim (Release) in $VORNEL_BENCH_BUILD, default build/release;
# VORNEL_BIN and SCANNER_SIM_BIN name other binaries to measure instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/rig.sh
source "$root/bench/rig.sh"
symbols=${1:-100000}
seconds=${2:-15}

bench_binaries "$root/build/release"

bench_workspace peak

printf 'snapshot\nsilent\n' >"$workdir/one-text"

# A field of /proc/PID/status, in kB.
status_kb() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }

# Starts scanner-sim with the arguments given and vornel against it; sets vornel_pid
# once the market is on the screen.
vornel_pid=
start() {
  "$sim" --host 127.0.0.1 --port 0 --symbols "$symbols" "$@" >"$workdir/sim.out" 2>"$workdir/sim.err" &
  sim_pid=$!
  local endpoint=
  for _ in $(seq 1 1200); do
    endpoint=$(awk '$1 == "listening" && $2 == "ws" { print $3; exit }' "$workdir/sim.out")
    [[ -n "$endpoint" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$workdir/sim.err" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n "$endpoint" ]] || { echo "scanner-sim named no endpoint" >&2; exit 1; }
  tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 \
    "exec '$vornel' --url 'ws://$endpoint/api/ws/scanner'"
  vornel_pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')
  # The whole market: the status line counts the priced symbols, nearly all of them.
  local shown= priced
  for _ in $(seq 1 1200); do
    priced=$(tmux -L "$socket" capture-pane -p | sed -n 's/.*Connected *│ *\([0-9]*\) symbols.*/\1/p' | head -n 1)
    if [[ -n "$priced" ]] && ((priced * 100 >= symbols * 99)); then shown=1; break; fi
    sleep 0.1
  done
  [[ -n "$shown" ]] || { echo "vornel never showed the market"; tmux -L "$socket" capture-pane -p; exit 1; } >&2
}

stop() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# The mean resident size over the window, one reading a second, in kB.
mean_resident_kb() {
  local sum=0 samples=0
  for _ in $(seq 1 "$seconds"); do
    sleep 1
    sum=$((sum + $(status_kb "$vornel_pid" VmRSS)))
    samples=$((samples + 1))
  done
  echo $((sum / samples))
}

start
sleep 3
parts_steady=$(mean_resident_kb)
parts_peak=$(status_kb "$vornel_pid" VmHWM)
stop

start --scenario "$workdir/one-text"
sleep 3
one_steady=$(mean_resident_kb)
one_peak=$(status_kb "$vornel_pid" VmHWM)
stop

awk -v n="$symbols" -v ps="$parts_steady" -v pp="$parts_peak" -v os="$one_steady" -v op="$one_peak" 'BEGIN {
  printf "%d symbols, resident size of vornel (MB):\n", n
  printf "  parts     steady %7.1f   peak %7.1f\n", ps / 1024, pp / 1024
  printf "  one-text  steady %7.1f   peak %7.1f\n", os / 1024, op / 1024
  printf "one-text peak / parts steady: %.2fx\n", op / ps
}'
