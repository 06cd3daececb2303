#!/usr/bin/env bash
# Runs a Windows program under wine64, quietly and without a display of its own.
# Usage: wine-run.sh [--prefix DIR] program.exe [arguments...]
# The prefix (default $WINEPREFIX, else build/wine-prefix) is made on first use; concurrent runs wait for it.
set -euo pipefail

prefix=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wine-prefix}
if [ "${1:-}" = --prefix ]; then
  prefix=$2
  shift 2
fi
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$(realpath -m "$prefix")
export WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko (they would ask to be downloaded), no menu entries.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver

exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.tarvelon-ready" ]; then
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
  touch "$WINEPREFIX/.tarvelon-ready"
fi
exec 9>&-

exec "$wine" "$@"
