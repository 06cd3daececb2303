#!/usr/bin/env bash
# Builds tarvelon.exe in Release with mingw-w64 and packs what a user unpacks on Windows:
# dist/tarvelon-<version>-windows-x64.zip, one folder with the program, its docs folder and README-Windows.txt.
# The simulator's SimConnect.dll is never packed: the user takes it from the simulator's SDK.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-windows.sh

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "build-windows: no project VERSION in CMakeLists.txt" >&2
  exit 1
fi

build=build/windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTARVELON_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target tarvelon
exe=$build/src/tarvelon.exe
bash scripts/check-windows-imports.sh "$exe"

# The symbols only: nothing of the program reads them at run time, and the resources stay.
stripped=$build/package/tarvelon.exe
mkdir -p "$build/package"
x86_64-w64-mingw32-strip -o "$stripped" "$exe"
bash scripts/check-windows-imports.sh "$stripped" >/dev/null

mkdir -p dist
zip=dist/tarvelon-$version-windows-x64.zip
python3 scripts/pack-windows.py "$zip" "tarvelon-$version" \
  "tarvelon.exe=$stripped" "docs=data/sample/docs" "README-Windows.txt=data/windows/README-Windows.txt"
echo "$zip: $(stat -c %s "$zip") bytes"
