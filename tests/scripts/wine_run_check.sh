#!/usr/bin/env bash
# Runs wine-run.sh --gtest on the probe in one mode and checks its verdict.
# Usage: wine_run_check.sh wine-run.sh prefix probe.exe mode expected
# expected: "pass", or an extended regular expression that the failure message on stderr must match.
set -uo pipefail
script=$1 prefix=$2 probe=$3 mode=$4 expected=$5

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
bash "$script" --prefix "$prefix" --gtest "$probe" "$mode" 2>"$errors" >/dev/null
status=$?
verdict=$(grep '^wine-run.sh: ' "$errors")
if [ "$expected" = pass ]; then
  [ "$status" -eq 0 ] && exit 0
  echo "mode $mode: wine-run.sh failed the run (exit $status): $verdict" >&2
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "mode $mode: wine-run.sh passed a run that should fail with: $expected" >&2
  exit 1
fi
if ! grep -Eq "$expected" <<<"$verdict"; then
  echo "mode $mode: wine-run.sh failed the run, but its message does not match '$expected':" >&2
  echo "${verdict:-(none)}" >&2
  exit 1
fi
