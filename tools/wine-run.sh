#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix (created on first
# use). Usage: tools/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
#        tools/wine-run.sh PREFIX wineserver [ARGS...]  (e.g. -k, -w)
# Used by ctest as the cross-compiling emulator of the Windows build.
# Debian's wine64 package puts neither wine64 nor wineserver on PATH: both
# are called where that package installs them.
set -eu
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
  echo "wine-run: $wine or $wineserver is missing; run scripts/setup.sh" >&2
  exit 127
fi
if [ "${1:-}" = wineserver ]; then
  shift
  exec "$wineserver" "$@"
fi
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Serialise the first start: concurrent tests must not both create it.
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$wineserver" -w 2>/dev/null || true
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
