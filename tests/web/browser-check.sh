#!/usr/bin/env bash
# The live-timing page in a real browser: the headless program timing the
# decoder simulator's karts, headless Chromium on its page, inside a fresh
# loopback-only namespace. Checks that standings rows appear and change;
# leaves screenshots at phone and television sizes in OUT_DIR.
# Usage: tests/web/browser-check.sh [OUT_DIR]   (needs a build)
# Exit 0 passed, 1 failed, 77 skipped (no chromium or python3-websocket).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZZ_BUILD_DIR:-$root/build}
program=${ZZ_PROGRAM:-$build/src/zedu-ziduvi}
out=$(realpath -m "${1:-/tmp/zz-web-check}")
mkdir -p "$out"
if ! command -v chromium >/dev/null; then
  echo "SKIPPED: chromium is not installed (tools/install-deps.sh installs it)"
  exit 77
fi
if ! /usr/bin/python3 -c 'import websocket' 2>/dev/null; then
  echo "SKIPPED: python3-websocket is not installed (tools/install-deps.sh installs it)"
  exit 77
fi

home=$(mktemp -d /tmp/zz-web-check-XXXXXX)
trap 'rm -rf "$home"' EXIT
"$build/tools/demo-home/zz-demo-home" "$home" --karts 12 >/dev/null

if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -r -n); fi
"${ns[@]}" -- bash -c '
  set -u
  build=$1 program=$2 home=$3 out=$4 script=$5
  ip link set lo up
  # Laps of about 9 s: a dozen karts change the standings every second.
  "$build/tools/decoder-sim/zz-decoder-sim" --karts 12 --lap-ms 9000 --jitter-ms 900 \
      --seconds 600 --wait-for-program >/dev/null &
  sim=$!
  for i in $(seq 1 100); do ss -uln 2>/dev/null | grep -q ":1309 " && break; sleep 0.05; done
  HOME=$home "$program" --home "$home" --headless >"$out/program.log" 2>&1 &
  prog=$!
  status=0
  rm -f "$out/stop-program"
  HOME=$home /usr/bin/python3 "$script" http://127.0.0.1:8080/ "$out" &
  check=$!
  # The check asks for the program to go away, to see the page say so.
  while kill -0 "$check" 2>/dev/null && [ ! -e "$out/stop-program" ]; do sleep 0.1; done
  kill "$prog" 2>/dev/null || true
  wait "$check" || status=1
  kill "$prog" "$sim" 2>/dev/null || true
  wait "$prog" "$sim" 2>/dev/null || true
  exit "$status"' check "$build" "$program" "$home" "$out" "$root/tests/web/browser-check.py"
