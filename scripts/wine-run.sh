#!/usr/bin/env bash
# Runs a Windows program under Wine in a given prefix, making the prefix on
# first use. CTest uses it as the cross-compiling emulator.
#
#   scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail

prefix=$1
shift

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

wine=$(command -v wine64 || command -v wine || true)
if [[ -z "$wine" ]]; then
  # Debian keeps wine64 outside PATH.
  wine=/usr/lib/wine/wine64
fi
[[ -x "$wine" ]] || { echo "wine-run: Wine is not installed" >&2; exit 127; }

# Several tests may start at once; one of them makes the prefix.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [[ ! -f "$prefix/.ready" ]]; then
  rm -rf "$prefix"
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  [[ -f "$prefix/system.reg" ]] || { echo "wine-run: could not make the prefix $prefix" >&2; exit 1; }
  # A crash ends the program instead of waiting for someone to close a dialog.
  "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true
  touch "$prefix/.ready"
fi
flock -u 9
exec 9>&-

exec "$wine" "$@"
