#!/usr/bin/env bash
# Runs a Windows program under Wine on an X display (a virtual one when there
# is none), in a prefix set to a given DPI (Wine's LogPixels), so that
# windows can be created, sized and drawn without a screen.
#
#   scripts/run-on-display.sh PREFIX DPI PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Everything below, Wine's own start included, must see the display.
if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

prefix=$1
dpi=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}

exec 8>"$prefix.dpi.lock"
flock 8
if [[ ! -f "$prefix/.dpi-$dpi" ]]; then
  "$here/wine-run.sh" "$prefix" reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
    /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # The skin's typeface, as a Chinese Windows has it.
  "$here/wine-run.sh" "$prefix" reg add 'HKCU\Software\Wine\Fonts\Replacements' \
    /v "微软雅黑" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
  # The DPI is read when Wine starts.
  wineserver -k || true
  wineserver -w || true
  touch "$prefix/.dpi-$dpi"
fi
flock -u 8

status=0
"$here/wine-run.sh" "$prefix" "$@" || status=$?
wineserver -k || true
exit "$status"
