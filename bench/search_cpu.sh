#!/usr/bin/env bash
# vornel's share of one core with an active search beside the same market without one, in
# the same run: scanner-sim on loopback at its default rate, vornel in a 120x40 tmux pane,
# CPU time read from /proc over a fixed window, first with no search, then with a name
# search typed ("/zzq", in no symbol and no name, so every row is asked) and kept on the
# search line, then once more without (Esc), so a drift of the machine shows.
#
# Usage: bench/search_cpu.sh [SYMBOLS [SECONDS]]     (default 100000 symbols, 20 s a window)
# VORNEL_BIN and SCANNER_SIM_BIN name the binaries (default build/plain).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/rig.sh
source "$root/bench/rig.sh"
symbols=${1:-100000}
seconds=${2:-20}
vornel=${VORNEL_BIN:-$root/build/plain/vornel}
sim=${SCANNER_SIM_BIN:-$root/build/plain/tools/scanner-sim/scanner-sim}

bench_workspace search

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

"$sim" --host 127.0.0.1 --port 0 --symbols "$symbols" >"$workdir/sim.out" 2>"$workdir/sim.err" &
sim_pid=$!
endpoint=
for _ in $(seq 1 600); do
  endpoint=$(awk '$1 == "listening" && $2 == "ws" { print $3; exit }' "$workdir/sim.out")
  [[ -n "$endpoint" ]] && break
  sleep 0.1
done
[[ -n "$endpoint" ]] || { echo "scanner-sim named no endpoint" >&2; exit 1; }

tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 "exec '$vornel' --url 'ws://$endpoint/api/ws/scanner'"
pid=$(tmux -L "$socket" display-message -p '#{pane_pid}')
shown=
for _ in $(seq 1 1200); do
  if tmux -L "$socket" capture-pane -p | grep -q 'Connected  │  [1-9]'; then shown=1; break; fi
  sleep 0.1
done
[[ -n "$shown" ]] || { echo "vornel showed no market" >&2; exit 1; }
sleep 5

# Prints vornel's share of one core over the next window.
window() {
  local label=$1 v0 v1 t0 t1
  v0=$(cpu_ticks "$pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  v1=$(cpu_ticks "$pid"); t1=$(date +%s.%N)
  awk -v label="$label" -v v=$((v1 - v0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%-16s vornel %5.2f%% of one core\n", label, 100 * v / hz / (t1 - t0) }'
}

echo "$symbols symbols, 120x40 pane, CPU time over $seconds s a window:"
window "no search"
tmux -L "$socket" send-keys / z z q
sleep 1
tmux -L "$socket" capture-pane -p | grep -q 'Search: zzq' || { echo "the search line did not show" >&2; exit 1; }
window "search /zzq"
tmux -L "$socket" send-keys Escape
sleep 1
window "no search again"
