#!/usr/bin/env bash
# Installs what is missing, builds Debug with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test;
# then plays the sample and a busier hub through the README's own Release build with the trajectory check; then
# builds the threaded test programs with ThreadSanitizer and runs their concurrency tests and every
# simulator stand-in test (the stand-in and the client library run threads of their own); then fuzzes every
# reader of outside input for 20 s each; last, cross-builds the unit tests for Windows and runs them under wine64,
# and plays the Windows scenarios with the program of the user package.
# A compiler warning fails every build: the test builds turn warnings into errors, and the user builds, built
# exactly as users build them, fail on a warning in their output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh fuzz

jobs=$(nproc 2>/dev/null || echo 2)

werror=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
# A user build: the program as the README's run command or the release script builds it, each source file on its
# own, where the test builds' unity batches could hide a missing include. LOG COMMAND...: the command's output goes
# to LOG, its time to LOG.seconds.
user_build_run() {
  local log=$1 start=$SECONDS rc=0
  shift
  "$@" >"$log" 2>&1 || rc=$?
  echo "$((SECONDS - start))" >"$log.seconds"
  return "$rc"
}
export -f user_build_run
# NAME LOG RC: fails CI on a failed build or on any warning in its output, else prints its time.
user_build_verdict() {
  local name=$1 log=$2 rc=$3
  if ((rc)); then
    tail -n 50 "$log" >&2
    echo "User build $name failed (the whole output: $log)" >&2
    exit 1
  fi
  if grep -n -i -E ': warning:|^warning:' "$log" >&2; then
    echo "User build $name: the compiler warned (above; the whole output: $log)" >&2
    exit 1
  fi
  echo "User build $name: $(cat "$log.seconds") s"
}

build=build/test
# Line tables are all the sanitizers' reports need, and the build is the longest step.
lines_only=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)
# The test and source files four to a translation unit: about a fifth less compile time for each.
unity=(-DTARVELON_TEST_UNITY=4 -DTARVELON_SOURCE_UNITY=4)
# Each test program runs in four processes, each taking a share of its tests.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELON_SANITIZE=ON -DTARVELON_TESTS=ON \
  -DTARVELON_TEST_SHARDS=4 "${lines_only[@]}" "${unity[@]}" "${werror[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

# Concurrency tests under ThreadSanitizer: the programs whose tests run several threads at once.
tsan=build/tsan
tsan_programs=(platform_tests foundation_tests refdata_tests shell_tests livery_tests apf_tests simstand_tests traffic_tests)
tsan_tests='Thread|Concurren|Race|CloseDown|WaitForFlight|StopEndsTheLoop|FlightStates|UserAtZeroZero|Invalidation|Workers|AnotherThread|Parallel|ScanTask|SlowTask|EightTasksAtOnce|AbortsARunning'
# One entry per test here, so that the concurrency tests can be picked by name; only the test files that
# hold them are built.
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVELON_TSAN=ON -DTARVELON_TESTS=ON \
  -DTARVELON_TEST_SHARDS=0 "-DTARVELON_TSAN_TESTS=$tsan_tests" "${lines_only[@]}" "${unity[@]}" "${werror[@]}" \
  >/dev/null
# The whole-program tests spend much of their time waiting on the stand-ins: the ThreadSanitizer and fuzz
# builds take the processor time the tests leave, at the lowest priority.
mkdir -p build
setsid bash -c 'nice -n 19 cmake --build "$1" -j "$2" --target "${@:3}" &&
  CMAKE_BUILD_PARALLEL_LEVEL="$2" nice -n 19 bash scripts/fuzz.sh --build-only' \
  background "$tsan" "$jobs" "${tsan_programs[@]}" >build/background-build.log 2>&1 &
background=$!
# The trajectory runs judge the program's motion on the README's own Release build, run-sample.sh's: the
# sanitizers' build, ten times slower a tick, drops ticks on a busy machine (at speed 10 a tick 10 ms of wall time
# late is dropped).
release=build/sample
release_log=build/user-build-linux.log
setsid nice -n 15 bash -c 'user_build_run "$@"' user-build "$release_log" \
  bash scripts/run-sample.sh --build-only --build-dir "$release" &
release_build=$!
trap 'kill -- "-$background" "-$release_build" 2>/dev/null || true' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$((jobs * 2))" --timeout 300
release_rc=0
wait "$release_build" || release_rc=$?
user_build_verdict "Linux (run-sample.sh)" "$release_log" "$release_rc"
# The README's run command at speed 10: about two and a half minutes on an idle machine. A run that drops more than
# 1 % of its ticks is not judged: the sample runs again at speed 5, then 2; a busy machine that falls back to speed 2
# takes up to 20 minutes over the three runs.
bash scripts/run-sample.sh --no-build --build-dir "$release" --speed 10 --slower 5,2
# The trajectory check on a busier hub around the sample airport: twenty aircraft, five departures pushing back
# (four of the A320 family) and five arrivals; about two and a half minutes on an idle machine, up to 20 minutes on a
# busy one that falls back to speed 5 and 2 like the sample.
python3 tools/rtstand/rtstand.py gen hub --lat 50.0379 --lon 8.5622 --elev 364 --heading 250 --count 20 --radius 16 \
  --duration 600 --interval 2 --code FRA --seed 284 --types A20N,A320,B789,DH8D,CRJ9 -o build/hub-feed.txt
bash scripts/run-sample.sh --no-build --build-dir "$release" --speed 10 --slower 5,2 --feed build/hub-feed.txt

if ! wait "$background"; then
  tail -n 50 build/background-build.log >&2
  exit 1
fi
trap - EXIT
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# ThreadSanitizer needs the classic address-space layout on kernels with high mmap randomisation.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
"${norandom[@]}" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 300 -R "$tsan_tests" -LE simstand \
  --no-tests=error
"${norandom[@]}" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 300 -L simstand --no-tests=error

# Every reader of outside input, 20 s each, two at a time.
bash scripts/fuzz.sh --time 20

# The Windows suites: the unit test programs cross-built with mingw-w64 and run under wine64 beside Xvfb,
# in a fresh wine prefix inside their build folder.
bash scripts/setup-windows.sh
winbuild=build/windows-tests
# Without optimisation or debug information: the test build is most of the Windows part's time.
cmake -S . -B "$winbuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 -DTARVELON_TESTS=ON -DTARVELON_TEST_SHARDS=4 \
  "${unity[@]}" "${werror[@]}" >/dev/null
TIMEFORMAT='Windows test build: %R s wall, %U s user + %S s system CPU'
time cmake --build "$winbuild" -j "$jobs"
bash scripts/check-windows-imports.sh "$winbuild/src/tarvelon.exe"
wineprefix=$(sed -n 's/^TARVELON_WINEPREFIX:PATH=//p' "$winbuild/CMakeCache.txt")
rm -rf "$wineprefix" "$wineprefix.lock"
# The user package, as the release script builds it, while the unit tests wait on wine.
package_log=build/user-build-windows.log
setsid nice -n 15 bash -c 'user_build_run "$@"' user-build "$package_log" \
  bash scripts/build-windows.sh --test-package &
package_build=$!
trap 'kill -- "-$package_build" 2>/dev/null || true' EXIT
TIMEFORMAT='Windows test run: %R s wall, %U s user + %S s system CPU'
time xvfb-run -a ctest --test-dir "$winbuild" --output-on-failure -j "$jobs" --timeout 600
# Each CTest entry is a share of a program's tests: the counts come from GoogleTest's own summaries.
awk '/^\[  PASSED  \] [0-9]+ test/ { passed += $4 } /^\[  SKIPPED \] [0-9]+ test/ { skipped += $4 }
  END { printf "Windows unit tests under wine: %d passed, %d skipped\n", passed, skipped }' \
  "$winbuild/Testing/Temporary/LastTest.log"

package_rc=0
wait "$package_build" || package_rc=$?
trap - EXIT
user_build_verdict "Windows (build-windows.sh --test-package)" "$package_log" "$package_rc"
# The scenarios play the program as a user unzips it from the package.
version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
unzipped=build/windows-test-package/unzipped
rm -rf "$unzipped"
python3 -m zipfile -e "dist/tarvelon-$version-windows-x64-test.zip" "$unzipped"
package_exe=$unzipped/tarvelon-$version/tarvelon.exe
# The harness runs what it may execute; a zip keeps no Unix mode.
chmod +x "$package_exe"

# The whole Windows program under wine against the Linux stand-ins. A skip (no display, nothing built) fails here
# like an error.
repo=$PWD
windows_scenario() {
  local name=$1 out
  shift
  local label="$name${*:+ ($*)}"
  TIMEFORMAT="Windows whole-program scenario $label: %R s wall"
  time if ! out=$(cd tests/e2e && env "$@" TARVELON_E2E_WINDOWS=1 TARVELON_EXE="$repo/$package_exe" \
    WINDRIVE_EXE="$repo/$winbuild/tools/windrive/windrive.exe" \
    SIMCONNECT_DLL="$repo/$winbuild/tools/simconnect_dll/SimConnect.dll" SIMSTAND_EXE="$repo/$build/tools/simstand/simstand" \
    TARVELON_TEST_TMP="$repo/$winbuild/e2e" TARVELON_E2E_FAILURES="$repo/$winbuild/e2e-failures" \
    timeout 400 xvfb-run -a python3 scenario_test.py "$name" 2>&1) || grep -q 'skipped' <<<"$out"; then
    printf '%s\n' "$out" | tail -n 60 >&2
    echo "the Windows whole-program scenario $label failed" >&2
    exit 1
  fi
}
# A landing that taxis to its stand, parks and pushes back, then the simulator's quit. The test SimConnect.dll runs
# in its strict mode (one record per CallDispatch, E_FAIL when none waits); its default mode is the one every Linux
# scenario uses.
windows_scenario windows-land-taxi-park TARVELON_SIMCONNECT_STRICT=1
# The user's session ends (wineboot --end-session) while the program is at its park airport.
windows_scenario windows-session-end
# The install path typed again twelve times in a row once traffic has played, each restart reconnecting to both
# stand-ins, then the close button: the program must end within seconds with exit code 0. A stop whose wake-up
# could be lost hung one restart in 11 to 34 when it was put back, so twelve restarts let such a fault pass one run
# in three or more: the build's refusal of the library's atomic waits is the guard that cannot miss it.
windows_scenario windows-restarts
# A newer program version on the download server: its installer marked as come from the internet.
windows_scenario windows-new-version
# The program's folder, the user's profile (and so the simulator's packages), a livery and its texture hold Latin
# letters with accents, CJK and characters outside the BMP; wine shows the Unix names in UTF-8 (LC_ALL=C.UTF-8).
# The program names its flight plans by their short names there, and in the ANSI code page under a profile of
# Latin letters with accents alone.
windows_scenario unicode-folders
windows_scenario unicode-folders TARVELON_E2E_PROFILE_VARIANT=latin
