#!/usr/bin/env bash
# Builds the host, its tests, the command driver and the packed interface.
set -euo pipefail
cd "$(dirname "$0")/.."

# A build folder configured for another place (a copied or moved tree) makes
# CMake stop with its cache error: such a folder is of no use here, so it is
# configured afresh.
cache=build/CMakeCache.txt
if [ -f "$cache" ]; then
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
  here=$(pwd -P)
  if [ "$(realpath -m -- "${home:-/nonexistent}")" != "$here" ] ||
    [ "$(realpath -m -- "${made_in:-/nonexistent}")" != "$here/build" ]; then
    echo "build/ was configured for ${home:-another folder}; configuring it afresh for $here"
    rm -rf build
  fi
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
