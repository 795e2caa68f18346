# Sourced by the bench scripts that run the real vornel in tmux against scanner-sim.
#
#   bench_binaries DEFAULT_BUILD   sets build, vornel and sim: VORNEL_BIN and SCANNER_SIM_BIN
#                                  when both are named, else vornel and scanner-sim built
#                                  (Release) in $VORNEL_BENCH_BUILD, default DEFAULT_BUILD
#   bench_workspace NAME           sets workdir (a new temporary folder), socket (a tmux socket
#                                  of the script's own) and sim_pid (empty; the script sets it
#                                  when it starts the simulator); on exit the tmux server and
#                                  the simulator are stopped and the folder removed

bench_binaries() {
  build=${VORNEL_BENCH_BUILD:-$1}
  if [[ -z "${VORNEL_BIN:-}" || -z "${SCANNER_SIM_BIN:-}" ]]; then
    if [[ ! -f "$build/build.ninja" ]]; then
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON >/dev/null
    fi
    cmake --build "$build" -j2 --target vornel scanner-sim >/dev/null
  fi
  vornel=${VORNEL_BIN:-$build/vornel}
  sim=${SCANNER_SIM_BIN:-$build/tools/scanner-sim/scanner-sim}
}

bench_cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}

bench_workspace() {
  workdir=$(mktemp -d)
  socket="vornel-$1-$$"
  sim_pid=
  trap bench_cleanup EXIT
}
