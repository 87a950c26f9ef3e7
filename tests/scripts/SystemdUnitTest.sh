#!/usr/bin/env bash
# The shipped systemd unit, as systemd-analyze verify reads it, with the
# program it starts put where the unit expects it: no warning at all.
#
#   SystemdUnitTest.sh UNIT SERVICE_PROGRAM
set -euo pipefail
unit=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$unit")
sed "s|/usr/local/bin/autoupdate-service|$program|" "$unit" >"$work/$name"
grep -q "^ExecStart=$program " "$work/$name" || { echo "FAIL: ExecStart names another program"; exit 1; }
for wanted in '^Restart=on-failure$' '^ExecReload=/bin/kill -HUP \$MAINPID$' '^DynamicUser=yes$' \
  '^NoNewPrivileges=yes$' '^ProtectSystem=strict$'; do
  grep -q "$wanted" "$work/$name" || { echo "FAIL: the unit lacks $wanted"; exit 1; }
done
# Without a running systemd (a container), verify still reads and checks
# the unit; it talks of the manager only where it cannot reach one.
output=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$work/$name" 2>&1 || true)
problems=$(grep -v -e 'Failed to connect to bus' -e 'System has not been booted with systemd' \
  -e '^$' <<<"$output" || true)
if [[ -n "$problems" ]]; then
  echo "FAIL: systemd-analyze verify:"
  echo "$problems"
  exit 1
fi
echo "PASS: systemd-analyze verify accepts $name"
