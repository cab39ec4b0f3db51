#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Arguments go to
# the program (for example --home DIR, or --replay LOGFILE). With --demo
# first, the decoder simulator times a few karts too (tools/demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZZ_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
if [ "${1:-}" = "--demo" ]; then
  shift
  exec bash "$root/tools/demo.sh" "$@"
fi
exec "$build/src/zedu-ziduvi" "$@"
