#!/usr/bin/env bash
# Builds the program and packs it as build/package/zedu-ziduvi_<version>_amd64.deb
# (CPack's DEB generator; dependencies computed from the binaries).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${ZZ_BUILD_DIR:-$root/build}" && cd "${ZZ_BUILD_DIR:-$root/build}" && pwd)
if [ "${ZZ_PACKAGE_NO_BUILD:-}" != 1 ]; then
  bash "$root/tools/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target zedu-ziduvi zedu-ziduvi-window zz-decoder-sim zz-demo-home zz_manpage zz_changelog
cd "$build"
cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null
ls "$build"/package/zedu-ziduvi_*_amd64.deb
