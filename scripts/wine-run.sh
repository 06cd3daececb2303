#!/usr/bin/env bash
# Runs a Windows program under wine64, quietly and without a display of its own.
# Usage: wine-run.sh [--prefix DIR] [--gtest] program.exe [arguments...]
# The prefix (default $WINEPREFIX, else build/wine-prefix) is made on first use; concurrent runs wait for it.
# --gtest: the program is a GoogleTest program, which has ended well only with exit code 0 after its summary and
# without a crash reported by wine anywhere in its output (wine may report a crashed process as one that exited 0,
# and a crash at exit comes after the summary). It runs with the heap's checks of freed and overrun blocks and of
# the heap calls' arguments (FLG_HEAP_ENABLE_TAIL_CHECK | FLG_HEAP_ENABLE_FREE_CHECK |
# FLG_HEAP_VALIDATE_PARAMETERS), so that HeapValidate finds a write into a freed block; with them such a write no
# longer crashes, so the run counts only when a line after the summary says that tests/support's main validated
# every heap at exit, and a failed validation it reports fails the run. A block freed twice wine reports only as a
# heap warning, so the run shows wine's heap errors and warnings, and any of them fails it.
set -euo pipefail

prefix=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wine-prefix}
gtest=false
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --gtest) gtest=true; shift ;;
    *) break ;;
  esac
done
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$(realpath -m "$prefix")
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko (they would ask to be downloaded), no menu entries.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

# A crashed program ends at once with its backtrace on stderr: the crash dialog would wait on the display for
# ever.
settings='Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
'
# The heap's checks are an Image File Execution Options entry of the program's own name.
heapCheck='Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options\@PROGRAM@]
"GlobalFlag"=dword:00000070
'
# A step of the prefix's setup, run under its lock. The wineserver a wine process starts lives on after it with
# the process's files, so no step may hand it the lock (the next run's setup would wait for that server's end, and
# come as it shuts down) nor a pipe (read to its end, it would end only with the server). A step that fails ends
# the run with its reason.
setup_step() {
  local what=$1 log status=0
  shift
  log=$(mktemp)
  "$@" 9>&- >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "wine-run.sh: $what in $WINEPREFIX failed (exit code $status)$([ -s "$log" ] && printf ': %s' "$(tail -n 5 "$log")")" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
}
import_settings() {
  printf '%s' "$2" >"$WINEPREFIX/drive_c/tarvelon.reg"
  setup_step "$1" "$wine" regedit /S 'C:\tarvelon.reg'
  rm -f "$WINEPREFIX/drive_c/tarvelon.reg"
}
# Any other step that fails says so too.
trap 'echo "wine-run.sh: line $LINENO failed: $BASH_COMMAND" >&2' ERR
# A prefix made with other settings is made again.
ready="$WINEPREFIX/.tarvelon-ready-$(printf '%s%s' "$settings" "$heapCheck" | cksum | cut -d ' ' -f 1)"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$ready" ]; then
  rm -rf "$WINEPREFIX"
  setup_step "making the prefix (wineboot)" "$wine" wineboot --init
  import_settings "the crash settings' import (regedit)" "$settings"
  setup_step "waiting for the prefix's wineserver" "$wineserver" -w
  touch "$ready"
fi
# Each drive is also a share, \\localhost\c$ for C:, as Windows offers its drives to administrators: wine finds
# a share \\server\share at dosdevices/unc/server/share.
mkdir -p "$WINEPREFIX/dosdevices/unc/localhost"
for drive in "$WINEPREFIX"/dosdevices/?:; do
  letter=$(basename "$drive" :)
  share="$WINEPREFIX/dosdevices/unc/localhost/$letter\$"
  [ -L "$share" ] || ln -s "../../$letter:" "$share"
done
if $gtest; then
  # The running wineserver has the entry at once, and saves its registry now and then and when it ends.
  program=$(basename "$1")
  if [ ! -f "$WINEPREFIX/.tarvelon-heap-check-$program" ]; then
    import_settings "the heap checks' import (regedit) for $program" "${heapCheck//@PROGRAM@/$program}"
    touch "$WINEPREFIX/.tarvelon-heap-check-$program"
  fi
fi
exec 9>&-
trap - ERR

if ! $gtest || [[ " $* " == *" --gtest_list_tests "* ]]; then
  exec "$wine" "$@"
fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT
set +e
WINEDEBUG=-all,err+heap,warn+heap "$wine" "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
set -e
# Wine's own report of a crash, of this program or of one it started, wherever it comes in the output.
crash=$(grep -m 1 -E 'wine: Unhandled ' "$output" || true)
if [ -n "$crash" ]; then
  echo "wine-run.sh: $(basename "$1") crashed: ${crash#*wine: }" >&2
  exit 1
fi
# The first failed validation: after which test, or at exit.
heap=$(tr -d '\r' <"$output" | grep -m 1 '^heap check failed ' || true)
if [ -n "$heap" ]; then
  echo "wine-run.sh: $(basename "$1") failed: $heap" >&2
  exit 1
fi
# Wine's first heap error or warning, and the test it came in.
heap=$(tr -d '\r' <"$output" | awk '
  /^\[ RUN      \] / { where = "in " substr($0, 14) }
  /^\[==========\] .* ran\./ { where = "after the last test" }
  /[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:(err|warn):heap:/ { print (where ? where : "before the first test") ": " $0; exit }')
if [ -n "$heap" ]; then
  echo "wine-run.sh: $(basename "$1") failed: wine reported a heap fault $heap" >&2
  exit 1
fi
if [ "$status" -ne 0 ] || ! grep -q '^\[  PASSED  \] [0-9]* test' "$output"; then
  echo "wine-run.sh: $(basename "$1") failed: exit code $status$(grep -q '^\[  PASSED  \]' "$output" ||
    echo ', ended without its GoogleTest summary (crashed or killed)')" >&2
  exit 1
fi
# After the summary: wine itself may still write a line of its own as the process goes.
summary_at=$(tr -d '\r' <"$output" | grep -n '^\[  PASSED  \] [0-9]* test' | tail -n 1 | cut -d : -f 1)
heaps_at=$(tr -d '\r' <"$output" | { grep -n -x '\[ HEAPS OK \] every heap validated at exit' || true; } |
  tail -n 1 | cut -d : -f 1)
if [ -z "$heaps_at" ] || ((heaps_at < summary_at)); then
  echo "wine-run.sh: $(basename "$1") failed: its output does not end with the heap check at exit (a program" \
    "without tests/support's main, or one that ended before the check)" >&2
  exit 1
fi
