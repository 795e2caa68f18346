#!/usr/bin/env bash
# vornel's share of one core while it shows a live market, measured on the real
# binaries: scanner-sim on loopback, vornel in a 120x40 tmux pane, CPU time read from
# /proc over a fixed window, and vornel's resident size read every second of it
# (the whole process, per symbol). Two runs, each printed beside scanner-sim's own share:
#   ticking  scanner-sim at its default rate (10 batches a second, 2% of the symbols each)
#   still    the same market without updates (one batch per 1000 s): what the screen
#            costs when nothing changes
#   quic     the ticking market again, over QUIC (TLS 1.3 with a test CA made for the run,
#            which vornel trusts through a private mount namespace holding it in place of the
#            system bundle); skipped where that namespace cannot be made
# Each line also gives vornel's context switches a second (all its threads, voluntary and
# not); the last line sets QUIC beside the ticking WebSocket run.
# With ROUNDS above 1, the ticking and quic runs are made ROUNDS times each, in turns (the
# order swapped every round, so a drift of the machine's load falls on both alike). Each
# round's pair gives its own quic/ws ratio, and the last line gives the medians: of the ws
# shares, of the quic shares, and of the rounds' ratios. One pair varies by a fifth or more
# from run to run on a shared machine, mostly in the QUIC run; the median of five pairs
# says which side of a limit the figure is on.
# VORNEL_CPUS and SIM_CPUS (taskset lists, "6,7" say) pin vornel and scanner-sim to those
# cores, away from each other and from whatever else the machine runs.
# With VORNEL_BASELINE_BIN naming another vornel (an older build, say), a "baseline" run
# measures that one ticking in the same way (and "baseline-quic" over QUIC), beside the others.
#
# Usage: bench/cpu_share.sh [SYMBOLS [SECONDS [ROUNDS]]]   (default 100000 symbols, 30 s, 1 round)
# Builds vornel and scanner-sim (Release) in $VORNEL_BENCH_BUILD, default build/release;
# VORNEL_BIN and SCANNER_SIM_BIN name other binaries to measure instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/rig.sh
source "$root/bench/rig.sh"
symbols=${1:-100000}
seconds=${2:-30}
rounds=${3:-1}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a whole number from 1 up, not: $rounds" >&2; exit 2; }

bench_binaries "$root/build/release"

bench_workspace cpu

ticks_per_second=$(getconf CLK_TCK)
sim_pin=()
if [[ -n ${SIM_CPUS:-} ]]; then sim_pin=(taskset -c "$SIM_CPUS"); fi
vornel_pin=
if [[ -n ${VORNEL_CPUS:-} ]]; then vornel_pin="taskset -c '$VORNEL_CPUS' "; fi
system_bundle=/etc/ssl/certs/ca-certificates.crt

# A test CA and a certificate for 127.0.0.1 signed by it, for the QUIC runs.
make_certificates() {
  local d=$workdir/pki
  mkdir -p "$d"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout "$d/ca.key" \
    -out "$d/ca.pem" -subj "/CN=vornel bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null &&
    printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$d/server.ext" &&
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$d/server.key" 2>/dev/null &&
    openssl req -new -key "$d/server.key" -subj "/CN=127.0.0.1" -out "$d/server.csr" 2>/dev/null &&
    openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
      -extfile "$d/server.ext" -out "$d/server.pem" 2>/dev/null
}

# True when a command can be given the test CA in place of the system bundle.
private_trust_possible() {
  command -v unshare >/dev/null && [[ -f $system_bundle ]] &&
    unshare -m --propagation private sh -c "mount --bind /dev/null $system_bundle" 2>/dev/null
}

# User plus system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Resident size of a process, in kB.
resident_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status"; }
# Context switches of all the threads of a process, voluntary and not.
context_switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/_ctxt_switches:/ { n += $2 } END { print n + 0 }'; }

# Runs one measurement of the vornel binary given over the transport given (ws or quic);
# the other arguments go to scanner-sim.
measure() {
  local label=$1 client=$2 transport=$3
  shift 3
  local tls=()
  if [[ $transport == quic ]]; then
    tls=(--quic-port 0 --cert "$workdir/pki/server.pem" --key "$workdir/pki/server.key")
  fi
  "${sim_pin[@]}" "$sim" --host 127.0.0.1 --port 0 --symbols "$symbols" "${tls[@]}" "$@" >"$workdir/sim.out" 2>"$workdir/sim.err" &
  sim_pid=$!
  local endpoint=
  for _ in $(seq 1 600); do
    endpoint=$(awk -v t="$transport" '$1 == "listening" && $2 == t { print $3; exit }' "$workdir/sim.out")
    [[ -n "$endpoint" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$workdir/sim.err" >&2; exit 1; }
    sleep 0.1
  done
  [[ -n "$endpoint" ]] || { echo "scanner-sim named no endpoint" >&2; exit 1; }

  local command="exec $vornel_pin'$client' --url 'ws://$endpoint/api/ws/scanner'"
  if [[ $transport == quic ]]; then
    # unshare and sh both exec: the pane's process is vornel itself.
    command="exec $vornel_pin""unshare -m --propagation private sh -c 'mount --bind \"\$1\" $system_bundle && shift && exec \"\$@\"' \
      sh '$workdir/pki/ca.pem' '$client' --protocol quic --quic-url 'quic://$endpoint'"
  fi
  tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 "$command"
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
  local v0 s0 v1 s1 t0 t1 c0 c1 r sum=0 peak=0 samples=0
  v0=$(cpu_ticks "$vornel_pid"); s0=$(cpu_ticks "$sim_pid"); c0=$(context_switches "$vornel_pid"); t0=$(date +%s.%N)
  for _ in $(seq 1 "$seconds"); do
    sleep 1
    r=$(resident_kb "$vornel_pid")
    sum=$((sum + r)); samples=$((samples + 1))
    if ((r > peak)); then peak=$r; fi
  done
  v1=$(cpu_ticks "$vornel_pid"); s1=$(cpu_ticks "$sim_pid"); c1=$(context_switches "$vornel_pid"); t1=$(date +%s.%N)
  awk -v label="$label" -v v=$((v1 - v0)) -v s=$((s1 - s0)) -v hz="$ticks_per_second" -v t0="$t0" -v t1="$t1" \
    -v mean=$((sum / samples)) -v peak="$peak" -v n="$symbols" -v cs=$((c1 - c0)) \
    'BEGIN { t = t1 - t0
             printf "%-13s vornel %5.2f%% of one core, %6.0f context switches/s   scanner-sim %5.1f%%   vornel resident %.1f MB mean, %.1f MB peak (%.0f, %.0f B per symbol)\n",
             label, 100 * v / hz / t, cs / t, 100 * s / hz / t, mean / 1024, peak / 1024, mean * 1024 / n, peak * 1024 / n }' |
    tee -a "$workdir/results"

  tmux -L "$socket" kill-server 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

quic=
if private_trust_possible && make_certificates; then quic=1; fi

echo "$symbols symbols, 120x40 pane, CPU time over $seconds s:"
measure still "$vornel" ws --rate 0.001
if [[ -z $quic ]]; then
  echo "quic          skipped: no private mount namespace for a test CA here (needs unshare and the right to mount)"
fi
for ((round = 1; round <= rounds; round++)); do
  suffix=
  ((rounds > 1)) && suffix="#$round"
  if [[ -z $quic ]] || ((round % 2 == 1)); then
    measure "ticking$suffix" "$vornel" ws
    [[ -n $quic ]] && measure "quic$suffix" "$vornel" quic
  else
    measure "quic$suffix" "$vornel" quic
    measure "ticking$suffix" "$vornel" ws
  fi
done
if [[ -n "${VORNEL_BASELINE_BIN:-}" ]]; then
  measure baseline "$VORNEL_BASELINE_BIN" ws
  if [[ -n $quic ]]; then measure baseline-quic "$VORNEL_BASELINE_BIN" quic; fi
fi

# QUIC beside WebSocket: the figures of each round's "quic" line over those of its
# "ticking" line, then (with several rounds) the medians.
awk 'function median(a, n,   i, j, t) {
       for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
       return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
     }
     { split($1, part, "#"); round = (2 in part) ? part[2] : 1 }
     part[1] == "ticking" { ws[round] = $3 + 0; wcs[round] = $7 + 0 }
     part[1] == "quic"    { q[round] = $3 + 0; qcs[round] = $7 + 0; if (round > rounds) rounds = round }
     END {
       n = 0
       for (r = 1; r <= rounds; r++) {
         if (!(r in q) || !(r in ws) || ws[r] <= 0) continue
         n++; ratio[n] = q[r] / ws[r]; cratio[n] = (wcs[r] > 0 ? qcs[r] / wcs[r] : 0); wss[n] = ws[r]; qs[n] = q[r]
         printf "quic/ws%-6s CPU %.2fx, context switches %.2fx\n", (rounds > 1 ? "#" r : ""), ratio[n], cratio[n]
       }
       if (n > 1)
         printf "median of %d  ws %.2f%%, quic %.2f%% of one core; quic/ws CPU %.2fx, context switches %.2fx\n",
                n, median(wss, n), median(qs, n), median(ratio, n), median(cratio, n)
     }' "$workdir/results"
