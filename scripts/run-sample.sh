#!/usr/bin/env bash
# The sample run: the whole program on data/sample against the simulator, RealTraffic and download stand-ins.
#   run-sample.sh [--speed N] [--slower N,...] [--keep] [--windows] [--feed FILE]
#                 [--no-build --build-dir DIR [--windows-build-dir DIR]] [--build-only]
# --windows runs the Windows program, tarvelon.exe, under wine64 (on Xvfb when no display is set), with the
# test SimConnect.dll beside it; the stand-ins stay Linux programs. The window's picture is then
# window-windows.png, taken from the display.
# N (default 2) scales the program's time and the feed alike: the 21-minute feed then plays in about 11 minutes.
# Faster runs show more: at 4 and more a 2-core machine drops main-loop ticks, seen as aircraft jumping.
# --keep leaves the simulator running after the feed; the window's close or Ctrl-C ends the run.
# --feed plays another feed around the sample's airport in place of data/sample/feed.txt, such as a busier hub
# (twenty aircraft: five departures pushing back, five arrivals, models the sample's liveries cover), as CI does:
#   python3 tools/rtstand/rtstand.py gen hub --lat 50.0379 --lon 8.5622 --elev 364 --heading 250 --count 20 \
#     --radius 16 --duration 600 --interval 2 --code FRA --seed 284 --types A20N,A320,B789,DH8D,CRJ9 -o run/hub.txt
# The summary ends with the trajectory check (tools/sample_run/trajectory.py): every position the program wrote
# against the feed; a row it fails fails the run.
# --slower 5,2: a run whose main loop dropped more than 1 % of its ticks (a busy machine: at speed 20 a tick 5 ms
# of wall time late is dropped) is not judged; the sample runs again at the first of these speeds, and so on. The
# last run is judged whatever it dropped. The last line names the run judged and the ticks it dropped.
# --build-only builds what the run needs, as the run would, and stops there (CI builds the user's program so).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

speed=2
keep=0
build=1
build_only=0
windows=0
build_dir=build/sample
windows_dir=build/windows
feed=data/sample/feed.txt
slower=
while (($#)); do
  case "$1" in
    --speed) speed=${2:?--speed needs a number}; shift 2 ;;
    --slower) slower=${2?--slower needs speeds}; shift 2 ;;
    --keep) keep=1; shift ;;
    --windows) windows=1; shift ;;
    --feed) feed=${2:?--feed needs a file}; shift 2 ;;
    --windows-build-dir) windows_dir=${2:?--windows-build-dir needs a folder}; shift 2 ;;
    --no-build) build=0; shift ;;
    --build-only) build_only=1; shift ;;
    --build-dir) build_dir=${2:?--build-dir needs a folder}; shift 2 ;;
    *) echo "usage: $0 [--speed N] [--slower N,...] [--keep] [--windows] [--feed FILE]" \
         "[--no-build --build-dir DIR [--windows-build-dir DIR]] [--build-only]" >&2
       exit 2 ;;
  esac
done
if ((build_only && !build)); then
  echo "--build-only builds: it cannot go with --no-build" >&2
  exit 2
fi
if ! [[ $speed =~ ^[0-9]+$ ]] || ((speed < 1)); then
  echo "--speed must be a whole number of at least 1" >&2
  exit 2
fi
if [[ -n $slower ]] && ! [[ $slower =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]]; then
  echo "--slower must be speeds of at least 1, separated by commas" >&2
  exit 2
fi
build_dir=$(cd "$repo" && realpath -m "$build_dir")
windows_dir=$(cd "$repo" && realpath -m "$windows_dir")

say() { printf 'run-sample: %s\n' "$*"; }

# ---- 1. set-up, build, run folder
if ((build)); then
  bash scripts/setup.sh
  say "building tarvelon and simstand (Release) in $build_dir"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVELON_TESTS=OFF >/dev/null
  if ((windows)); then
    cmake --build "$build_dir" --target simstand
    bash scripts/setup-windows.sh
    say "building tarvelon.exe and the test SimConnect.dll (Release) in $windows_dir"
    cmake -S . -B "$windows_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTARVELON_TESTS=OFF >/dev/null
    cmake --build "$windows_dir" --target tarvelon simconnect_dll
  else
    cmake --build "$build_dir" --target tarvelon simstand
  fi
fi
simstand=$build_dir/tools/simstand/simstand
if ((windows)); then
  tarvelon=$windows_dir/src/tarvelon.exe
  client_dll=$windows_dir/tools/simconnect_dll/SimConnect.dll
  winshot=$build_dir/tools/winshot/winshot
  if ((build)); then cmake --build "$build_dir" --target winshot >/dev/null; fi
  needed=("$tarvelon" "$client_dll" "$simstand" "$winshot")
else
  tarvelon=$build_dir/src/tarvelon
  needed=("$tarvelon" "$simstand")
fi
for file in "${needed[@]}"; do
  [[ -f $file ]] || { echo "missing $file (build it, or drop --no-build)" >&2; exit 2; }
done
if ((build_only)); then
  say "built ${needed[*]}"
  exit 0
fi

mkdir -p run
[[ -e run/.gitignore ]] || echo '*' >run/.gitignore
run=$repo/run/sample-$(date +%Y%m%d-%H%M%S)-$$
windows_args=()
if ((windows)); then
  say "making a wine prefix for the run"
  windows_args=(--windows "$tarvelon" "$client_dll")
fi
python3 tools/sample_run/prepare.py "$run" "${windows_args[@]}" >/dev/null
set -a
# shellcheck disable=SC1091
. "$run/env"
set +a
say "run folder $run"

pids=()
# shellcheck disable=SC2317
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
if ((windows)); then
  # The wine processes of the run's own prefix end with it.
  trap 'cleanup; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
else
  trap cleanup EXIT
fi
trap 'exit 130' INT TERM

# Waits (at most $2 seconds) until file $1 holds a line matching $3; prints that line.
wait_line() {
  local file=$1 seconds=$2 pattern=$3 line i
  for ((i = 0; i < seconds * 10; ++i)); do
    if line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null); then
      printf '%s\n' "$line"
      return 0
    fi
    sleep 0.1
  done
  echo "timed out waiting for '$pattern' in $file" >&2
  return 1
}

# ---- 2. download server
python3 tools/dlserver/dlserver.py --root data/sample/server --port 0 --log "$run/dlserver.log" --lifetime 7200 \
  >"$run/dlserver.out" 2>&1 &
pids+=($!)
dl_port=$(wait_line "$run/dlserver.out" 20 '^PORT [0-9]+$' | cut -d' ' -f2)
export TARVELON_DOWNLOAD_BASE=http://127.0.0.1:$dl_port/downloads/

# ---- 3. simulator stand-in at simRate N
python3 - "$repo/data/sample/scenario.json" "$run/scenario.json" "$speed" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    scenario = json.load(f)
scenario["simRate"] = float(sys.argv[3])
# Every position the program writes, for the trajectory check.
scenario["ai"]["recordTrails"] = True
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(scenario, f, indent=2)
PY
"$simstand" --scenario "$run/scenario.json" --port 0 --control-port 0 >"$run/simstand.out" 2>&1 &
pids+=($!)
ports=$(wait_line "$run/simstand.out" 20 'simulator on 127\.0\.0\.1:[0-9]+, control on 127\.0\.0\.1:[0-9]+')
sim_port=$(sed -E 's/.*simulator on 127\.0\.0\.1:([0-9]+),.*/\1/' <<<"$ports")
control_port=$(sed -E 's/.*control on 127\.0\.0\.1:([0-9]+).*/\1/' <<<"$ports")
export TARVELON_SIMCONNECT=127.0.0.1:$sim_port

python3 tools/sample_run/observe.py watch --control-port "$control_port" --out "$run/watch.json" \
  --dump "$run/dump.json" --stop-file "$run/watch.stop" &
watch_pid=$!
pids+=("$watch_pid")

# ---- 4. the program
if ((windows)) && [[ -z ${DISPLAY:-} ]]; then
  # wine draws real windows: without a display of the user's, a virtual one.
  exec 8>"$run/xvfb.display"
  Xvfb -displayfd 8 -screen 0 1280x1024x24 -nolisten tcp >"$run/xvfb.out" 2>&1 &
  pids+=($!)
  exec 8>&-
  display=$(wait_line "$run/xvfb.display" 20 '^[0-9]+$')
  export DISPLAY=:$display
  say "tarvelon.exe under wine on a virtual display"
elif ((windows)); then
  say "tarvelon.exe under wine in a live window"
elif [[ -n ${DISPLAY:-} ]]; then
  say "tarvelon in a live window"
else
  say "tarvelon headless"
fi
t0=$(date +%s)
# Every tick of the running flight is counted, to tell the share the run dropped; the figures go to the program
# folder, which the Windows program reaches too.
export TARVELON_TICK_STATS=ticks.json TARVELON_TICK_STATS_FROM=0,0
if ((windows)); then
  (cd "$run/program" && TARVELON_TIME_SCALE=$speed TARVELON_TIME_ANCHOR=$t0 \
    exec "$(command -v wine64 || echo /usr/lib/wine/wine64)" tarvelon.exe >"$run/tarvelon.out" 2>&1) &
else
  (cd "$run/program" && TARVELON_TIME_SCALE=$speed TARVELON_TIME_ANCHOR=$t0 TARVELON_WINDOW_PNG=$run/window.png \
    exec "$tarvelon" >"$run/tarvelon.out" 2>&1) &
fi
tarvelon_pid=$!
pids+=("$tarvelon_pid")

# ---- 5. RealTraffic: the link, then the feed in the program's scaled time
python3 tools/rtstand/rtstand.py link --no-stdin --lines "$run/rt_lines.jsonl" >"$run/rtlink.out" 2>&1 &
pids+=($!)
# The readers start after the link is up: a feed sent earlier would be lost.
for ((i = 0; i < 3000; ++i)); do
  grep -q '"event": "connected"' "$run/rt_lines.jsonl" 2>/dev/null && break
  kill -0 "$tarvelon_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 1
say "replaying $feed at speed $speed"
python3 tools/rtstand/rtstand.py replay "$feed" --speed "$speed" --time-anchor "$t0" \
  --sent-log "$run/sent.jsonl" >"$run/replay.out" 2>&1 &
replay_pid=$!
pids+=("$replay_pid")
while kill -0 "$replay_pid" 2>/dev/null; do
  if ! kill -0 "$tarvelon_pid" 2>/dev/null; then
    say "tarvelon ended during the feed"
    break
  fi
  sleep 1
done
wait "$replay_pid" 2>/dev/null || true

# ---- 6. the last live aircraft leave; window.png (window-windows.png) and map.png
if kill -0 "$tarvelon_pid" 2>/dev/null; then
  idle_s=$(( (150 + speed - 1) / speed ))
  python3 tools/sample_run/observe.py idle --control-port "$control_port" --timeout "$idle_s" ||
    say "live aircraft (parked ones too) still in the simulator after 150 simulated seconds"
fi
touch "$run/watch.stop"
wait "$watch_pid" 2>/dev/null || true
if [[ -s $run/dump.json ]]; then
  "$simstand" map "$run/dump.json" "$run/map.png" >/dev/null || say "no map"
fi
"$simstand" control --control-port "$control_port" trails "$run/trails.json" >/dev/null || say "no trails"

window_png=window.png
if ((windows)); then
  window_png=window-windows.png
  if kill -0 "$tarvelon_pid" 2>/dev/null; then
    "$winshot" --title Tarvelon --out "$run/$window_png" || say "no picture of the window"
  fi
fi

# ---- 7. the simulator closes; the program follows
if ((keep)); then
  say "kept: close the window or press Ctrl-C to end"
else
  "$simstand" control --control-port "$control_port" quit >/dev/null || true
fi
code=0
if ((keep)); then
  # Ctrl-C closes the program like its window (a background job ignores SIGINT, so it gets SIGTERM), and the
  # summary follows.
  trap 'kill -TERM "$tarvelon_pid" 2>/dev/null || true' INT TERM
  while kill -0 "$tarvelon_pid" 2>/dev/null; do sleep 0.5; done
  wait "$tarvelon_pid" || code=$?
  trap 'exit 130' INT TERM
else
  for ((i = 0; i < 600; ++i)); do kill -0 "$tarvelon_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$tarvelon_pid" 2>/dev/null; then
    say "tarvelon did not end within 60 s of the simulator's quit"
    kill "$tarvelon_pid" 2>/dev/null || true
  fi
  wait "$tarvelon_pid" || code=$?
fi

# ---- 8. summary
log=$run/program/Log.txt
echo
fail=0
python3 tools/sample_run/observe.py summary --check --watch "$run/watch.json" --log "$log" --feed "$feed" \
  --extra "Log.txt          : $log" --extra "$(printf '%-17s: %s' "$window_png" "$run/$window_png")" \
  --extra "map.png          : $run/map.png" || fail=1
echo
python3 tools/sample_run/trajectory.py --trails "$run/trails.json" --feed "$feed" \
  --sent-log "$run/sent.jsonl" --speed "$speed" || fail=1
for png in "$window_png" map.png; do
  [[ -s $run/$png ]] || { say "$png was not written"; fail=1; }
done
if ((code != 0)); then say "tarvelon exited with $code"; fail=1; fi
if grep -q "Error " "$log" 2>/dev/null; then
  say "Log.txt holds errors:"
  grep "Error " "$log" | head -5
  fail=1
fi
if ((!keep)) && ! grep -q "Exiting: SIM WAS CLOSED" "$log" 2>/dev/null; then
  say "Log.txt does not end with \"Exiting: SIM WAS CLOSED\""
  fail=1
fi

# ---- 9. the run judged
# "D T": the ticks the main loop dropped and all it had; nothing when the program wrote no figures.
ticks=$(python3 - "$run/program/ticks.json" <<'PY' 2>/dev/null || true
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    t = json.load(f)
print(t["dropped_ticks"], t["ticks"] + t["dropped_ticks"])
PY
)
if [[ -z $ticks ]]; then
  say "no tick figures from the program ($run/program/ticks.json)"
  exit 1
fi
read -r dropped all <<<"$ticks"
share=$(awk -v d="$dropped" -v a="$all" 'BEGIN { printf "%.2f", (a > 0 ? 100 * d / a : 0) }')
if [[ -n $slower ]] && ((!keep && dropped * 100 > all)); then
  next=${slower%%,*}
  rest=${slower#"$next"}
  rest=${rest#,}
  say "not judged: the run at speed $speed dropped $dropped of its $all main-loop ticks ($share %), more than 1 %;" \
    "running again at speed $next"
  cleanup
  trap - EXIT
  args=(--no-build --build-dir "$build_dir" --windows-build-dir "$windows_dir" --speed "$next" --feed "$feed")
  if [[ -n $rest ]]; then args+=(--slower "$rest"); fi
  if ((windows)); then args+=(--windows); fi
  if ((windows)); then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  exec bash "$repo/scripts/run-sample.sh" "${args[@]}"
fi
say "judged: the run at speed $speed ($run), which dropped $dropped of its $all main-loop ticks ($share %):" \
  "$( ((fail)) && echo failed || echo passed)"
exit "$fail"
