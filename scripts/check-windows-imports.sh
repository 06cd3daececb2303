#!/usr/bin/env bash
# Fails when a Windows program needs a DLL that Windows does not bring.
# Usage: check-windows-imports.sh program.exe
# tarvelon.exe needs no DLL beside it but the simulator's, which it loads at run time: the mingw runtime is
# linked in, and every import is Windows' own.
set -euo pipefail

exe=$1
name=$(basename "$exe")
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$name imports:" $imports
if grep -viE '^(advapi32|bcrypt|crypt32|gdi32|kernel32|msvcrt|ole32|psapi|shell32|user32|winmm|ws2_32)\.dll$' <<<"$imports"; then
  echo "$name imports a DLL that Windows does not bring" >&2
  exit 1
fi
