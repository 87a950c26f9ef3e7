#!/usr/bin/env bash
# scripts/postgres.sh stop ends the server that start began, and only then
# removes its files, also when the folder it was given lies below one that
# the server's user (postgres, when run as root) cannot enter.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  [[ -z $pid ]] || kill -QUIT "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"
dir=$work/postgres

bash "$root/scripts/postgres.sh" start "$dir"
run=$(readlink "$dir/run")
pid=$(head -n 1 "$run/data/postmaster.pid")
kill -0 "$pid"

bash "$root/scripts/postgres.sh" stop "$dir"
if kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: the server (pid $pid) still runs after stop"
  exit 1
fi
pid=
if [[ -e $run || -e $dir/run || -e $dir/conninfo ]]; then
  echo "FAIL: stop left the server's files behind"
  exit 1
fi
echo "ok: stop ended the server and then removed its files"
