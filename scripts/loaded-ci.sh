#!/usr/bin/env bash
# Runs the whole CI again and again, each time from a fresh clone of one commit, beside a CPU hog of twice the
# cores (stress-ng), to show that the suite holds on a busy machine. Runs one after another and stops at the
# first failure, whose clone and log it keeps.
# Usage: scripts/loaded-ci.sh [--runs N] [--hogs N] [COMMIT]   (5 runs, 2 x nproc hogs and HEAD by default).
# Logs and clones go to build/loaded-ci/; a line per run is added to build/loaded-ci/summary.log.
# The clones share the machine's Windows library cache (scripts/setup-windows.sh), so that a batch builds those
# libraries once rather than in every clone.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
hogs=$(( $(nproc 2>/dev/null || echo 2) * 2 ))
commit=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="${2:-}"; shift $(( $# > 1 ? 2 : 1 )) ;;
    --hogs) hogs="${2:-}"; shift $(( $# > 1 ? 2 : 1 )) ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) commit="$1"; shift ;;
  esac
done
for n in "$runs" "$hogs"; do
  case "$n" in ''|*[!0-9]*|0) echo "--runs and --hogs need a whole number above 0" >&2; exit 2 ;; esac
done
if ! sha=$(git rev-parse --verify --quiet "$commit^{commit}"); then
  echo "no such commit: $commit" >&2
  exit 2
fi

if ! command -v stress-ng >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends stress-ng >/dev/null
fi

out=$PWD/build/loaded-ci
mkdir -p "$out"
# The summary is kept across batches; the last batch's logs and clones are not.
rm -rf "$out"/run-*.log "$out"/clone-*
# In its own process group, so that one kill ends the hog and its workers.
setsid stress-ng --cpu "$hogs" --timeout 0 >/dev/null 2>&1 &
hog=$!
trap 'kill -- "-$hog" 2>/dev/null || true' EXIT

short=$(git rev-parse --short "$sha")
for i in $(seq 1 "$runs"); do
  clone=$out/clone-$i
  log=$out/run-$i.log
  git clone -q "$PWD" "$clone"
  git -C "$clone" checkout -q "$sha"
  start=$(date +%s)
  rc=0
  (cd "$clone" && CI=true bash .ci/run) >"$log" 2>&1 || rc=$?
  line="$(date +%F\ %T) run $i of $runs, $short, $hogs hogs on $(nproc) cores: rc=$rc in $(( $(date +%s) - start )) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "$line" | tee -a "$out/summary.log"
  if [ "$rc" -ne 0 ]; then
    echo "run $i failed: its log is $log, its clone $clone" >&2
    exit 1
  fi
  rm -rf "$clone"
done
echo "$runs runs of $short in a row passed"
