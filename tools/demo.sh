#!/usr/bin/env bash
# The demo: the program and the decoder simulator timing a few karts, in a
# fresh temporary home, inside a loopback-only network namespace, so nothing
# is ever sent to a real network. Heats start at the first crossing, run for
# three minutes and finish by themselves. Needs a build (tools/run.sh --demo
# builds first). Arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZZ_BUILD_DIR:-$root/build}
karts=${ZZ_DEMO_KARTS:-8}

home=$(mktemp -d /tmp/zz-demo-XXXXXX)
# The demo's folder goes with the demo (ZZ_DEMO_KEEP=1 keeps it to look at).
cleanup() { [ "${ZZ_DEMO_KEEP:-0}" = 1 ] || rm -rf "$home"; }
trap cleanup EXIT
"$build/tools/demo-home/zz-demo-home" "$home" --karts "$karts" >/dev/null
echo "demo: program folder $home, $karts karts on the simulator"

# Root makes the namespace directly; anyone else through a user namespace.
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -r -n); fi
"${ns[@]}" -- bash -c '
  build=$1 home=$2 karts=$3; shift 3
  ip link set lo up
  # The simulator takes UDP 1309 first; the program binds 6309, where it
  # sends. No kart crosses before the program answers.
  "$build/tools/decoder-sim/zz-decoder-sim" --karts "$karts" --lap-ms 28000 \
      --jitter-ms 900 --seconds 86400 --wait-for-program >/dev/null &
  sim=$!
  # The simulator has its port before the program looks for one.
  for i in $(seq 1 100); do
    ss -uln 2>/dev/null | grep -q ":1309 " && break
    sleep 0.05
  done
  status=0
  "$build/src/zedu-ziduvi" --home "$home" "$@" || status=$?
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  exit "$status"' demo "$build" "$home" "$karts" "$@"
