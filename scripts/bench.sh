#!/usr/bin/env bash
# Builds the benchmarks in Release and prints their figures: the Google benchmarks, then the engine at a busy hub
# (tools/bench/engine_scale.py, about 15 minutes, in a network namespace of its own), once with the test
# SimConnect library as it is and once in its strict mode (one record per CallDispatch, E_FAIL when none waits).
#   bench.sh [--no-engine] [--engine-only] [--benchmark_* ...] [engine_scale.py options ...]
# --benchmark_* options go to each Google benchmark, the others to engine_scale.py.
set -euo pipefail
cd "$(dirname "$0")/.."

google=1
engine=1
google_args=()
engine_args=()
while (($#)); do
  case "$1" in
    --no-engine) engine=0 ;;
    --engine-only) google=0 ;;
    --benchmark_*) google_args+=("$1") ;;
    *) engine_args+=("$1") ;;
  esac
  shift
done

bash scripts/setup.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELON_BENCH=ON -DTARVELON_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

status=0
if ((google)); then
  for bench in "$build"/tools/bench/*_bench; do
    "$bench" "${google_args[@]}" || status=1
  done
fi

if ((engine)); then
  for library in "" --strict-library; do
    echo
    echo "engine at a busy hub (500 live, 300 static aircraft, time scale 1)${library:+, strict SimConnect library}"
    # The program binds RealTraffic's fixed UDP ports: a namespace of its own keeps other runs away.
    engine_scale=(python3 tools/bench/engine_scale.py --build-dir "$build" ${library:+"$library"} "${engine_args[@]}")
    if [[ $(id -u) == 0 ]] && command -v unshare >/dev/null; then
      unshare -n bash -c 'ip link set lo up && exec "$@"' bash "${engine_scale[@]}" || status=1
    else
      echo "bench.sh: not root, the engine benchmark runs in the shared network namespace" >&2
      "${engine_scale[@]}" || status=1
    fi
  done
fi
exit "$status"
