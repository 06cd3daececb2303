#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing, quietly.
set -euo pipefail

packages=(
  build-essential cmake ninja-build lld pkg-config python3
  libfmt-dev libpugixml-dev nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
  libzip-dev libmsgsl-dev libcairo2-dev libfreetype-dev libx11-dev fonts-dejavu-core xvfb xauth
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

# scripts/fuzz.sh asks for "fuzz": clang and libFuzzer besides.
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
