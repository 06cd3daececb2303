#!/usr/bin/env bash
# Builds tarvelon.exe in Release with mingw-w64 and packs what a user unpacks on Windows:
# dist/tarvelon-<version>-windows-x64.zip, one folder with the program, its docs folder and README-Windows.txt.
# The simulator's SimConnect.dll is never packed: the user takes it from the simulator's SDK.
#
#   build-windows.sh [--download-base https://HOST/.../downloads/] [--contact-address NAME@DOMAIN] [--test-package]
#
# The program fetches its reference files from the download address, the CMake setting TARVELON_DOWNLOAD_BASE,
# and asks its users to mail their tblo.zip to the contact address, the CMake setting TARVELON_CONTACT_ADDRESS:
# --download-base and --contact-address set them, else the build folder's earlier values count. A package for
# users needs the real ones: the build's placeholders and mail domains reserved for examples are refused, unless
# --test-package asks for a package for tests, dist/tarvelon-<version>-windows-x64-test.zip, which is built in a
# folder of its own and holds the placeholders unless the options say otherwise. A contact address that is not a
# plain mail address, or a download address with a character no plain URL needs, is refused even then: the program
# carries both as C strings and shows the contact address as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--download-base https://HOST/.../downloads/] [--contact-address NAME@DOMAIN] [--test-package]" >&2
  exit 2
}
base=
contact=
test_package=0
while (($#)); do
  case $1 in
    --download-base)
      (($# >= 2)) && [[ -n $2 ]] || usage
      base=$2
      shift 2
      ;;
    --contact-address)
      (($# >= 2)) && [[ -n $2 ]] || usage
      contact=$2
      shift 2
      ;;
    --test-package) test_package=1; shift ;;
    *) usage ;;
  esac
done

version=$(sed -n 's/^project([^)]* VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "build-windows: no project VERSION in CMakeLists.txt" >&2
  exit 1
fi

# Decided before anything is installed or built, so that a refusal costs nothing.
build=build/windows
# A test package never takes a release's addresses, nor leaves its placeholders for the next release.
if ((test_package)); then
  build=build/windows-test-package
fi
# A setting's default in src/CMakeLists.txt: the placeholder that a package for users must not carry.
placeholder_of() {
  local value
  value=$(sed -n "s/^set($1 \"\([^\"]*\)\" CACHE.*/\1/p" src/CMakeLists.txt)
  if [ -z "$value" ]; then
    echo "build-windows: no $1 default in src/CMakeLists.txt" >&2
    exit 1
  fi
  echo "$value"
}
# A setting's value that an earlier release build left in the build folder, else the placeholder.
kept_or() {
  local value=
  if ((!test_package)); then
    value=$(sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" 2>/dev/null || true)
  fi
  echo "${value:-$2}"
}
# Addresses are judged byte by byte in ASCII, whatever the user's locale takes for a letter or for its capital.
ascii_match() { (LC_ALL=C && [[ $1 =~ $2 ]]); }
ascii_lower() { (LC_ALL=C && printf '%s' "${1,,}"); }

placeholder=$(placeholder_of TARVELON_DOWNLOAD_BASE)
contact_placeholder=$(placeholder_of TARVELON_CONTACT_ADDRESS)
base=${base:-$(kept_or TARVELON_DOWNLOAD_BASE "$placeholder")}
contact=${contact:-$(kept_or TARVELON_CONTACT_ADDRESS "$contact_placeholder")}
# Letters, digits and the marks of a URL that need no escaping in a C string, a CMake list or a URL.
if ! ascii_match "$base" '^[A-Za-z0-9._~:/%-]+$'; then
  echo "build-windows: refused: TARVELON_DOWNLOAD_BASE ${base@Q} holds characters other than the letters A to Z," \
    "digits and - . _ ~ : / % of a plain address" >&2
  exit 1
fi
# A part of a domain name: letters and digits, hyphens only inside, at most 63 characters.
label='[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?'
# Domains reserved for examples, tests and the local machine: nothing sent there reaches anyone.
reserved='(^|\.)(example\.(com|net|org)|example|test|invalid|localhost)$'
# The host of an address, in small letters and without the dot that may end it.
host_of() {
  local authority=${1#*://}
  authority=${authority%%/*}
  local host
  host=$(ascii_lower "${authority%:*}")
  echo "${host%.}"
}
refuse_base() {
  echo "build-windows: refused: TARVELON_DOWNLOAD_BASE '$base' $1" >&2
  exit 1
}
# A host given by number passes only as four decimal numbers (no other spelling hides a range) outside the
# loopback, private, shared, link-local, documentation, benchmark, multicast and reserved ranges.
numeric_host_refusal() {
  if ! ascii_match "$1" '^(0|[1-9][0-9]{0,2})(\.(0|[1-9][0-9]{0,2})){3}$'; then
    refuse_base "names a machine by a number that is no plain address of four decimal numbers (${1@Q})"
  fi
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  if ((a > 255 || b > 255 || c > 255 || d > 255)); then
    refuse_base "names a machine by a number that is no address (${1@Q})"
  fi
  if ((a == 0 || a == 10 || a == 127 || a >= 224)) || ((a == 100 && b >= 64 && b <= 127)) ||
    ((a == 169 && b == 254)) || ((a == 172 && b >= 16 && b <= 31)) || ((a == 192 && b == 168)) ||
    ((a == 192 && b == 0 && (c == 0 || c == 2))) || ((a == 198 && (b == 18 || b == 19))) ||
    ((a == 198 && b == 51 && c == 100)) || ((a == 203 && b == 0 && c == 113)); then
    refuse_base "is a loopback, private or reserved address by number, from which no user's program fetches" \
      "anything"
  fi
}
if ((!test_package)); then
  if [ "$(host_of "$base")" = "$(host_of "$placeholder")" ]; then
    cat >&2 <<EOF
build-windows: refused: the download address is the placeholder $placeholder,
from which no user's program can fetch its reference files. A package for users needs the download server's
address in the CMake setting TARVELON_DOWNLOAD_BASE:
  bash scripts/build-windows.sh --download-base https://<server>/downloads/ --contact-address <name>@<domain>
A package only for tests, with the placeholder: bash scripts/build-windows.sh --test-package
EOF
    exit 1
  fi
  # The scheme in any case, as the program takes it.
  if [[ $(ascii_lower "${base%%://*}") != https || $base != *://?*/downloads/ ]]; then
    refuse_base "is no https address ending in /downloads/, and the program fetches nothing from any other"
  fi
  # What the program refuses when it starts: a missing host, a port that is none, a '.' or '..' segment.
  authority=${base#*://}
  authority=${authority%%/*}
  host=$(host_of "$base")
  # A host's labels may hold '_' as the program's may; a name has at most 253 characters.
  host_label='[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?'
  if ! ascii_match "$host" "^$host_label(\\.$host_label)*\$" || ((${#host} > 253)); then
    refuse_base "has no host name (${host@Q})"
  fi
  # A last label of digits (or a hexadecimal number) makes the host a machine's address by number.
  if ascii_match "${host##*.}" '^([0-9]+|0x[0-9a-f]*)$'; then
    numeric_host_refusal "$host"
  fi
  if [[ $authority == *:* ]]; then
    port=${authority#*:}
    if ! ascii_match "$port" '^[0-9]{1,5}$' || ((10#$port < 1 || 10#$port > 65535)); then
      refuse_base "has no port from 1 to 65535 (${port@Q})"
    fi
  fi
  IFS=/ read -ra segments <<<"${base#*://"$authority"}"
  for segment in "${segments[@]}"; do
    segment=$(ascii_lower "$segment")
    segment=${segment//%2e/.}
    if [[ $segment == . || $segment == .. ]]; then
      refuse_base "has a '.' or '..' segment, which would lead out of the folder it names"
    fi
  done
  if ascii_match "$host" "$reserved"; then
    refuse_base "is at a domain reserved for examples and tests, from which no user's program fetches anything"
  fi
fi
# The program shows the address as it is and carries it as a C string: nothing but a plain address passes.
# Words joined by single dots before the @; after it, two labels at least, the last not all digits (no address
# of a machine by its number).
word='[A-Za-z0-9_%+-]+'
# Mail bounds the name before the @ to 64 characters and the domain to 253.
mailbox=${contact%@*}
mail_domain=${contact##*@}
if ! ascii_match "$contact" "^$word(\\.$word)*@($label\\.)+$label\$" || ascii_match "$contact" '\.[0-9]+$' ||
  ((${#mailbox} > 64 || ${#mail_domain} > 253)); then
  echo "build-windows: refused: TARVELON_CONTACT_ADDRESS ${contact@Q} is no plain mail address" \
    "(<name>@<domain> in the letters A to Z, digits and . _ % + -: one @, no spaces, quotes or control" \
    "characters, no dot at either end or twice in a row, no hyphen at either end of a domain's part, no part" \
    "longer than 63 characters, a last part not all digits, at most 64 characters before the @ and 253 after it)" >&2
  exit 1
fi
if ((!test_package)); then
  if [ "$(ascii_lower "$contact")" = "$(ascii_lower "$contact_placeholder")" ]; then
    cat >&2 <<EOF
build-windows: refused: the contact address is the placeholder $contact_placeholder,
at which no user's tblo.zip ever arrives. A package for users needs the maker's mail address in the CMake
setting TARVELON_CONTACT_ADDRESS:
  bash scripts/build-windows.sh --download-base https://<server>/downloads/ --contact-address <name>@<domain>
A package only for tests, with the placeholder: bash scripts/build-windows.sh --test-package
EOF
    exit 1
  fi
  if ascii_match "$(ascii_lower "${contact#*@}")" "$reserved"; then
    echo "build-windows: refused: TARVELON_CONTACT_ADDRESS ${contact@Q} is at a domain reserved for examples and" \
      "tests, where no user's tblo.zip ever arrives: a package for users needs the maker's mail address" >&2
    exit 1
  fi
fi

bash scripts/setup-windows.sh

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTARVELON_TESTS=OFF "-DTARVELON_DOWNLOAD_BASE=$base" "-DTARVELON_CONTACT_ADDRESS=$contact" >/dev/null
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
if ((test_package)); then
  zip=dist/tarvelon-$version-windows-x64-test.zip
fi
python3 scripts/pack-windows.py "$zip" "tarvelon-$version" \
  "tarvelon.exe=$stripped" "docs=data/sample/docs" "README-Windows.txt=data/windows/README-Windows.txt"
echo "$zip: $(stat -c %s "$zip") bytes, download address $base, contact address $contact"
