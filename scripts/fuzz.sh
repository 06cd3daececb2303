#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build/fuzz and runs each on a copy of its seed corpus.
# Usage: scripts/fuzz.sh [--time N] [--build-only] [target ...]   (N seconds per target, 60 by default; all
# targets if none are named). Two targets run at a time. A crash leaves its input in
# build/fuzz/crashes/<target>/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --time=*) seconds="${1#--time=}"; shift ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "--time needs whole seconds" >&2; exit 2 ;; esac

bash scripts/setup.sh fuzz

if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
for name in "${targets[@]}"; do
  if [ ! -f "tests/fuzz/${name}_fuzz.cpp" ]; then echo "no fuzz target $name" >&2; exit 2; fi
done

# Absolute paths: the targets work in a temporary folder of their own.
build="$PWD/build/fuzz"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The program's sources four to a translation unit, as in the test build; a warning fails it, as it fails them.
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTARVELON_FUZZ=ON \
  -DTARVELON_SOURCE_UNITY=4 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >/dev/null
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
cmake --build "$build" --target "${targets[@]/%/_fuzz}"
[ "$build_only" -eq 1 ] && exit 0

# One target: a fresh copy of its corpus (the seeds stay as they are), its crashes, its log.
run_one() {
  local name="$1" build="$2" seconds="$3"
  local corpus="$build/corpus/$name" crashes="$build/crashes/$name" log="$build/logs/$name.log"
  rm -rf "$corpus" "$crashes"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  cp -r "tests/fuzz/corpus/$name/." "$corpus/"
  local dict=()
  if [ -f "tests/fuzz/dict/$name.dict" ]; then dict=("-dict=$PWD/tests/fuzz/dict/$name.dict"); fi
  local status=0
  ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/${name}_fuzz" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1 || status=$?
  # A unit reported slow (over 10 s) or timed out while the machine was busy is run again alone under the same
  # limit: only one still over it then is a finding.
  local unit
  for unit in "$crashes"/slow-unit-* "$crashes"/timeout-*; do
    [ -f "$unit" ] || continue
    if "$build/tests/fuzz/${name}_fuzz" -timeout=10 "$unit" >>"$log" 2>&1; then
      echo "note $name: $(basename "$unit") ran within the limit alone: it was slow under load" | tee -a "$log"
      rm -f "$unit"
      [[ "$unit" == */timeout-* ]] && status=0
    fi
  done
  local summary
  summary=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$crashes")" ]; then
    echo "FAIL $name (exit $status): $(ls "$crashes" | tr '\n' ' ') log $log"
    grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -5
    return 1
  fi
  echo "ok   $name: ${summary:-no stats} $(grep -E 'stat::average_exec_per_sec' "$log" | tr -s ' ')"
}
export -f run_one

failed=0
printf '%s\n' "${targets[@]}" | xargs -P 2 -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds" || failed=1
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found crashes: see $build/crashes/" >&2
  exit 1
fi
