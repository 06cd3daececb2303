#!/usr/bin/env bash
# wine-run.sh's setup of a fresh prefix, against a stand-in wine that records its calls.
# Usage: wine_run_setup_check.sh wine-run.sh case
#   concurrent  eight runs of four programs start at once on a fresh prefix: each passes, the prefix is made once,
#               each program's heap checks are imported once, and no wine process of the setup holds its lock
#               (a real one would hand it to the wineserver it starts, which outlives the run)
#   failing     the heap checks' import fails: the run fails at once and says which step failed and why
set -uo pipefail
script=$1 case=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/wine64" <<'EOF'
#!/usr/bin/env bash
for fd in /proc/$$/fd/*; do
  if [ "$(readlink "$fd")" = "$WINEPREFIX.lock" ]; then
    echo "stand-in wine: started holding the prefix's lock ($*)" >&2
    exit 1
  fi
done
case $1 in
  wineboot)
    mkdir -p "$WINEPREFIX/drive_c" "$WINEPREFIX/dosdevices"
    ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
    echo wineboot >>"$WINEPREFIX/../calls" ;;
  regedit)
    if [ -n "${STAND_IN_REGEDIT_FAILS:-}" ] && grep -q 'Image File' "$WINEPREFIX/drive_c/tarvelon.reg"; then
      echo "stand-in wine: the server went away" >&2
      exit 3
    fi
    echo "regedit $(grep '^\[' "$WINEPREFIX/drive_c/tarvelon.reg")" >>"$WINEPREFIX/../calls" ;;
  *) printf '%s\n' '[  PASSED  ] 1 test.' '[ HEAPS OK ] every heap validated at exit' ;;
esac
EOF
printf '#!/bin/sh\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine64" "$work/bin/wineserver"
export PATH="$work/bin:$PATH"
for i in 1 2 3 4; do touch "$work/program$i.exe"; done
prefix=$work/prefix/wine

fail() {
  echo "$case: $*" >&2
  exit 1
}

case $case in
  concurrent)
    pids=()
    for run in 1 2 3 4 5 6 7 8; do
      bash "$script" --prefix "$prefix" --gtest "$work/program$(((run - 1) % 4 + 1)).exe" >/dev/null \
        2>"$work/errors$run" &
      pids+=($!)
    done
    for run in 1 2 3 4 5 6 7 8; do
      wait "${pids[run - 1]}" || fail "run $run failed: $(cat "$work/errors$run")"
    done
    [ "$(grep -c '^wineboot$' "$work/prefix/calls")" = 1 ] || fail "the prefix was made more than once"
    for i in 1 2 3 4; do
      [ "$(grep -c "Image File Execution Options\\\\program$i.exe\]" "$work/prefix/calls")" = 1 ] ||
        fail "program$i.exe's heap checks were not imported once: $(cat "$work/prefix/calls")"
    done
    ;;
  failing)
    errors=$(STAND_IN_REGEDIT_FAILS=1 bash "$script" --prefix "$prefix" --gtest "$work/program1.exe" 2>&1 >/dev/null) &&
      fail "the run passed"
    grep -Eq "^wine-run.sh: the heap checks' import \(regedit\) for program1\.exe in .* failed \(exit code 3\): stand-in wine: the server went away$" <<<"$errors" ||
      fail "no reason given: ${errors:-(nothing)}"
    ;;
  *) fail "no such case" ;;
esac
