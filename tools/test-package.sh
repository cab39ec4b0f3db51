#!/usr/bin/env bash
# The Debian package as a track gets it: built with CPack from the build
# folder, its metadata and contents checked, unpacked into a temporary root
# and run from there (--version, and --replay of a small passing log), and
# checked by lintian (errors fail; warnings are printed).
#   tools/test-package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${ZZ_BUILD_DIR:-$root/build}}" && pwd)
fail() { echo "package test: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
rm -f "$build"/package/zedu-ziduvi_*_amd64.deb
ZZ_PACKAGE_NO_BUILD=1 ZZ_BUILD_DIR="$build" bash "$root/tools/package.sh" >/dev/null 2>&1 ||
  fail "tools/package.sh failed"
deb="$build/package/zedu-ziduvi_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zedu-ziduvi ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), project $version"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
# The package names of Depends, one per line (versions dropped).
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
# Linked (found by shlibdeps) and loaded at run time (named by hand).
for dep in libmariadbd19 libqt6widgets6 libqt6printsupport6 libfreetype6 libstdc++6 \
           qt6-qpa-plugins qt6-translations-l10n fonts-crosextra-carlito fonts-dejavu-core adduser; do
  grep -qxF "$dep" <<<"$depends" || fail "Depends lacks $dep: $(field Depends)"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/zedu-ziduvi ./usr/libexec/zedu-ziduvi/zedu-ziduvi-window \
            ./usr/libexec/zedu-ziduvi/zz-decoder-sim ./usr/libexec/zedu-ziduvi/zz-demo-home \
            ./usr/share/applications/zedu-ziduvi.desktop \
            ./usr/share/icons/hicolor/scalable/apps/zedu-ziduvi.svg \
            ./usr/share/man/man1/zedu-ziduvi.1.gz ./lib/systemd/system/zedu-ziduvi-headless.service \
            ./usr/share/doc/zedu-ziduvi/copyright; do
  grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done
# The fonts the display draws with come from the packages it depends on.
grep -q 'crosextra/Carlito-Regular.ttf' "$root/src/app/TScoreboardPainter.cpp" || fail "display font moved"

work=$(mktemp -d /tmp/zz-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"
program="$work/root/usr/bin/zedu-ziduvi"
[ "$("$program" --version)" = "zedu-ziduvi $version" ] || fail "--version says $("$program" --version)"
# A heat of two karts from a daily passing log (as the program writes it:
# time, transponder, PC seconds, passing ms, status, flags): kart 11 laps
# 30.00 and 29.50, kart 22 one lap of 31.00.
t0=1781432100
line() { printf '14.12.2026 10:%02d:%02d\t%5d\t%d\t%d %d\t00\n' $(( ($2 / 60) % 60 )) $(( $2 % 60 )) "$1" "$2" "$3" 3200; }
{ line 11 $t0 ${t0}000; line 22 $((t0 + 1)) $((t0 + 1))000; line 11 $((t0 + 30)) $((t0 + 30))000
  line 22 $((t0 + 32)) $((t0 + 32))000; line 11 $((t0 + 59)) $((t0 + 59))500; } > "$work/log_14_12_2026.txt"
mkdir -p "$work/home"
if ! "$program" --home "$work/home" --replay "$work/log_14_12_2026.txt" > "$work/replay.txt" 2>&1; then
  cat "$work/replay.txt" >&2
  fail "--replay from the unpacked package failed"
fi
grep -q 'TR00011' "$work/replay.txt" && grep -q '29[.,]50' "$work/replay.txt" || {
  cat "$work/replay.txt" >&2
  fail "the replay's standings lack kart 11's laps"
}

# Without --headless or --replay the installed program starts its window
# program from the package's folder: offscreen, it opens its database.
# The program searches for decoders on every interface: outside the test
# suite's own loopback-only namespace it runs in a fresh one.
isolate=()
if [ -n "$(ip -o addr show scope global 2>/dev/null)" ]; then isolate=(unshare -n); fi
QT_QPA_PLATFORM=offscreen "${isolate[@]}" "$program" --home "$work/window" > "$work/window.txt" 2>&1 &
window=$!
for _ in $(seq 1 600); do
  [ -d "$work/window/DB" ] && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
started=no
[ -d "$work/window/DB" ] && kill -0 "$window" 2>/dev/null && started=yes
kill -TERM "$window" 2>/dev/null || true
wait "$window" 2>/dev/null || true
if [ "$started" != yes ]; then
  cat "$work/window.txt" >&2
  fail "the installed program did not start its window program"
fi

if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
  [ -n "$report" ] && echo "$report"
  if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
else
  fail "lintian is not installed (tools/install-deps.sh installs it)"
fi
echo "package test: $deb checked"
