#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program. Arguments go to
# the program (for example --home DIR, or --replay LOGFILE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZZ_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
exec "$build/src/zedu-ziduvi" "$@"
