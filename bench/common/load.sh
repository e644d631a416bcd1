# shellcheck shell=bash
# Sourced by a benchmark's run.sh. `bench_under_load SCRIPT BUILD_DIR ROUNDS` runs the Python
# SCRIPT with the program of BUILD_DIR and ROUNDS; with LOAD=N, N loops of sha256sum /dev/zero run
# beside it (started 20 s before it), ended when the sourcing script exits. The machine's load is
# printed before and after.
bench_loops=()
stop_bench_loops() { for pid in "${bench_loops[@]}"; do kill "$pid" 2>/dev/null || true; done; }

bench_under_load() {
  local script=$1 build rounds=$3
  build=$(cd "${2:?build folder}" && pwd)
  trap stop_bench_loops EXIT
  for _ in $(seq "${LOAD:-0}"); do
    sha256sum /dev/zero >/dev/null &
    bench_loops+=($!)
  done
  if [ "${LOAD:-0}" -gt 0 ]; then sleep 20; fi
  echo "load: $(uptime)"
  python3 "$script" "$build/app/brisklet" "$rounds"
  echo "load: $(uptime)"
}
