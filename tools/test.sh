#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a fresh
# network namespace that has only loopback: the decoder search broadcasts and
# the servers listen on all addresses, and nothing may leave this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZZ_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0/tools/test-in-namespace.sh" "$0" "$1"' "$root" "$build"
