#!/usr/bin/env bash
# A PostgreSQL server on 127.0.0.1, in a folder of its own, for the outcome
# store's tests; CTest starts it before them and stops it after.
#
#   scripts/postgres.sh start DIR
#       a free port; DIR/conninfo holds a libpq connection string for its
#       superuser, whose password lies in a password file beside the server
#       (never in the string); the server's files and log in DIR/run
#   scripts/postgres.sh stop DIR
#   scripts/postgres.sh kill DIR      the server killed (SIGKILL), its files kept
#   scripts/postgres.sh restart DIR   a killed server started again, on its port
#
# Tests run it without fsync; POSTGRES_FSYNC=on makes every commit reach the
# disk, as a deployment's does (the benchmark's store rows).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
fsync=${POSTGRES_FSYNC:-off}

# PostgreSQL will not run as root: then it runs as the postgres user, which
# must reach its files; they live in a folder of its own under /tmp, linked
# as DIR/run (the build tree may lie below a folder only root may enter).
as_server() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# Stops the server by what it is: pg_ctl on the server's own folder (the
# link DIR/run may lie where the postgres user cannot enter), else the
# immediate shutdown signal to the postmaster its pid file names. Its files
# go only once it has gone; a server that stays is said, and its files kept.
stop() {
  local run
  run=$(readlink "$dir/run" 2>/dev/null) || run=
  if [[ -n $run && -f "$run/data/postmaster.pid" ]]; then
    local pid
    pid=$(head -n 1 "$run/data/postmaster.pid")
    if ! as_server "$bin/pg_ctl" -D "$run/data" -m immediate -w -t 30 stop >"$run/stop.log" 2>&1; then
      echo "postgres.sh: pg_ctl did not stop the server in $run: $(tr '\n' ' ' <"$run/stop.log")" >&2
      if [[ $pid =~ ^[0-9]+$ ]] && grep -q postgres "/proc/$pid/comm" 2>/dev/null; then
        kill -QUIT "$pid" 2>/dev/null || true
      fi
    fi
    for _ in $(seq 100); do
      [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
      echo "postgres.sh: the server (pid $pid) is still running; its files in $run are kept" >&2
      return 1
    fi
  fi
  [[ -z $run ]] || rm -rf "$run"
  rm -f "$dir/run" "$dir/conninfo" "$dir/pgpass"
}

# The postmaster and its children end at once, as a crash or an OOM kill
# ends them; the data stays for a restart.
kill_server() {
  local run pid
  run=$(readlink "$dir/run")
  pid=$(head -n 1 "$run/data/postmaster.pid")
  kill -KILL "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  pkill -KILL -f -- "-D $run/data" 2>/dev/null || true
  for _ in $(seq 100); do pgrep -f -- "$run/data" >/dev/null || break; sleep 0.1; done
}

restart_server() {
  local run port
  run=$(readlink "$dir/run")
  port=$(sed -n 's/.*port=\([0-9]*\).*/\1/p' "$dir/conninfo")
  rm -f "$run/data/postmaster.pid"
  as_server "$bin/pg_ctl" -D "$run/data" -l "$run/server.log" -w -t 60 start \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $run -c fsync=$fsync" >/dev/null
}

case $action in
  stop)
    stop
    exit
    ;;
  kill)
    kill_server
    exit
    ;;
  restart)
    restart_server
    exit
    ;;
  start) ;;
  *)
    echo "usage: postgres.sh start|stop|kill|restart DIR" >&2
    exit 2
    ;;
esac

stop || exit 1
mkdir -p "$dir"
run=$(mktemp -d /tmp/autoupdate-postgres.XXXXXX)
ln -s "$run" "$dir/run"
password=$(openssl rand -hex 16)
printf '%s\n' "$password" >"$run/password"
[[ $(id -u) -ne 0 ]] || chown postgres "$run" "$run/password"
as_server "$bin/initdb" -D "$run/data" -U postgres --auth=scram-sha-256 --pwfile="$run/password" \
  >"$run/initdb.log" 2>&1 || { cat "$run/initdb.log" >&2; exit 1; }
source "$here/lib/harness.sh"
# Another program may take the port between the choice and the start: try again.
for _ in 1 2 3 4 5; do
  port=$(harness_free_port 0)
  if as_server "$bin/pg_ctl" -D "$run/data" -l "$run/server.log" -w -t 60 start \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $run -c fsync=$fsync" >/dev/null; then
    printf '127.0.0.1:%s:*:postgres:%s\n' "$port" "$password" >"$dir/pgpass"
    chmod 600 "$dir/pgpass"
    echo "host=127.0.0.1 port=$port user=postgres dbname=postgres passfile=$dir/pgpass" \
      >"$dir/conninfo"
    exit 0
  fi
done
echo "postgres.sh: PostgreSQL did not start; see $run/server.log" >&2
exit 1
