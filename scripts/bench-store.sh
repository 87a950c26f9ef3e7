#!/usr/bin/env bash
# The outcome stores under outcome reports alone, 100 connections per
# instance: SQLite with one instance, then PostgreSQL with one, two and four
# instances on one database, fsync and synchronous commit on. Each instance
# runs on two cores of its own, PostgreSQL on three others, and wrk (one
# process per instance) on the rest. After each row, the reports answered
# 200 in the services' logs, the rows in the store's reports table, and the
# reports that `autoupdate-service status` counts must all be the same.
# Also run by scripts/bench.sh.
#
#   scripts/bench-store.sh [RESULTS]   rows "store-NAME RATE P50 P99 FAILED
#                                      KEPT SERVICE_CORES DATABASE_CORES"
#                                      added to RESULTS (else printed)
#   BENCH_BEFORE=COMMIT scripts/bench-store.sh   COMMIT's service too
#   BENCH_STORE_ROWS="sqlite postgres4" ...       only those rows
#   BENCH_STORE_OPTIONS="--postgres-connections 2" ...   given to each instance
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"
root=$harness_root
bench=$root/build/bench
results=${1:-}
seconds=${BENCH_LOAD_SECONDS:-10}
connections=100

say() { printf '== %s\n' "$*" >&2; }

# Four instances of two cores, PostgreSQL's three and wrk's four.
cores=$(nproc)
pinned=$((cores >= 15))
((pinned)) || say "store: only $cores cores, fewer than 15: everything runs unpinned"
# The words that put a command on CORES, when pinned; before the command,
# unquoted, so that a command in the background is the one $! names.
on() { ((pinned)) && echo "taskset -c $1" || true; }
instance_cores=(0,1 2,3 4,5 6,7)
database_cores=8-10
generator_cores=11-14

bash "$root/scripts/install-packages.sh" >&2
mkdir -p "$bench"
work=$(mktemp -d "$bench/store.XXXXXX")
[[ -f "$bench/pki/ca.pem" ]] || bash "$root/scripts/make-test-certs.sh" "$bench/pki" >/dev/null
say "store: building the service (Release)"
cmake -S "$root" -B "$bench/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
cmake --build "$bench/native" --target autoupdate-service >&2
before=${BENCH_BEFORE:-}
if [[ -n "$before" ]]; then
  say "store: building the service at $before"
  rm -rf "$bench/before-store-src" && mkdir -p "$bench/before-store-src"
  git -C "$root" archive "$before" | tar -x -C "$bench/before-store-src"
  cmake -S "$bench/before-store-src" -B "$bench/before-store-native" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DAUTOUPDATE_BUILD_TESTS=OFF \
    -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
  cmake --build "$bench/before-store-native" --target autoupdate-service >&2
fi

instances=()
stop_instances() {
  kill "${instances[@]}" 2>/dev/null || true
  for pid in "${instances[@]}"; do wait "$pid" 2>/dev/null || true; done
  instances=()
}
trap 'stop_instances; bash "$root/scripts/postgres.sh" stop "$work/postgres" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

say "store: PostgreSQL with fsync on, on cores $database_cores"
POSTGRES_FSYNC=on $(on "$database_cores") bash "$root/scripts/postgres.sh" start "$work/postgres"
conninfo=$(cat "$work/postgres/conninfo")
sql() { psql "$conninfo" -qAtX -c "$1"; }

mkdir -p "$work/release/packages"
head -c 65536 /dev/urandom >"$work/client.zip"
package=client_$(md5sum "$work/client.zip" | cut -c1-32).zip
mv "$work/client.zip" "$work/release/packages/$package"
cat >"$work/release/catalogue.json" <<JSON
{"notice": "", "releases": [
  {"version": "2.0.0", "packages": {"1.0.0": ["$package"]}, "default": ["$package"],
   "rollout": {"percent": 50, "halt_when": {"failed_percent": 50, "min_reports": 1000}}}]}
JSON
printf 'bench-app bench-secret\n' >"$work/release/credentials.txt"

# bench-load's outcome reports, one in ten naming a failure.
python3 - "$work/reports.lua" <<'PY'
import hashlib, sys, time
def signed(form):
    form = (f"appkey=bench-app&client_id=KvRendalmoorEditionDeskA64&timestamp={int(time.time())}"
            f"&version=1.0.0&to=2.0.0&packages={form}")
    return form + "&sign=" + hashlib.md5((form + "bench-secret").encode()).hexdigest()
with open(sys.argv[1], "w") as out:
    out.write(f"""
local installed, failed = "{signed('client_1.zip:installed')}", "{signed('client_1.zip:failed:download')}"
local form = {{["Content-Type"] = "application/x-www-form-urlencoded"}}
local count = 0
request = function()
  count = count + 1
  return wrk.format("POST", "/client_api/v1/report", form, count % 10 == 0 and failed or installed)
end
""")
PY

ulimit -n "$(ulimit -Hn)"
# Prints "RATE P50_MS P99_MS FAILED" over the wrk outputs given: the rates
# and failures summed, the worst p50 and p99.
wrk_sum() {
  python3 - "$@" <<'PY'
import re, sys
rate = p50 = p99 = failed = 0
for path in sys.argv[1:]:
    text = open(path).read()
    def ms(label):
        value, unit = re.search(rf"^\s+{label}%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
        return float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    rate += float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    p50, p99 = max(p50, ms("50")), max(p99, ms("99"))
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    sockets = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    failed += (int(errors.group(1)) if errors else 0) + (sum(map(int, sockets.groups())) if sockets else 0)
print(f"{rate:.0f} {p50:.2f} {p99:.2f} {failed}")
PY
}

# The CPU seconds that the processes given and their children have used.
cpu_seconds() {  # PID...
  local pids
  pids=$(for pid in "$@"; do echo "$pid"; ps -o pid= --ppid "$pid" 2>/dev/null; done)
  # shellcheck disable=SC2086
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); total += $12 + $13 }
    END { printf "%.2f\n", total / hz }' $(for pid in $pids; do
    [[ -r /proc/$pid/stat ]] && echo "/proc/$pid/stat"; done)
}
postmaster=$(head -n 1 "$(readlink "$work/postgres/run")/data/postmaster.pid")

# One row: COUNT instances of SERVICE on a fresh store, KIND sqlite or
# postgres, loaded at once; then the three counts compared.
store_row() {  # NAME SERVICE KIND COUNT
  local name=$1 service=$2 kind=$3 count=$4 store=() outputs=() generators=() i
  [[ -z ${BENCH_STORE_ROWS:-} || " $BENCH_STORE_ROWS " == *" ${name#before_} "* ]] || return 0
  say "store: $name, $count instance(s), $connections connections each, ${seconds} s"
  if [[ $kind == postgres ]]; then
    sql "DROP DATABASE IF EXISTS $name" && sql "CREATE DATABASE $name"
    store=(--postgres "${conninfo/dbname=postgres/dbname=$name}")
  else
    store=(--store "$work/$name.sqlite")
  fi
  local ports=()
  for ((i = 0; i < count; i++)); do
    ports+=("$(harness_free_port 0)")
    $(on "${instance_cores[i]}") "$service" --cert "$bench/pki/server.pem" \
      --key "$bench/pki/server.key" --catalogue "$work/release/catalogue.json" \
      --packages "$work/release/packages" --credentials "$work/release/credentials.txt" \
      "${store[@]}" --port "${ports[i]}" --reports-per-address-hour 1000000000 \
      ${BENCH_STORE_OPTIONS:-} \
      >"$work/$name-$i.log" 2>&1 &
    instances+=($!)
    for _ in $(seq 100); do grep -q listening "$work/$name-$i.log" && break; sleep 0.1; done
    grep -q listening "$work/$name-$i.log" || {
      echo "bench-store: $name's instance $i did not start: $(cat "$work/$name-$i.log")" >&2
      exit 1
    }
  done
  # What the instances and the database spend, in cores, while wrk runs.
  local service_cpu database_cpu started
  service_cpu=$(cpu_seconds "${instances[@]}")
  database_cpu=$(cpu_seconds "$postmaster")
  started=$(date +%s.%N)
  for ((i = 0; i < count; i++)); do
    $(on "$generator_cores") wrk -t 1 -c "$connections" -d "${seconds}s" --timeout 10s --latency \
      -s "$work/reports.lua" "https://127.0.0.1:${ports[i]}" >"$work/$name-$i.wrk" 2>&1 &
    generators+=($!)
    outputs+=("$work/$name-$i.wrk")
  done
  wait "${generators[@]}"
  local cores
  cores=$(python3 -c 'import sys; s, d, t0, t1, s1, d1 = map(float, sys.argv[1:]); print(f"{(s1 - s) / (t1 - t0):.2f} {(d1 - d) / (t1 - t0):.2f}")' \
    "$service_cpu" "$database_cpu" "$started" "$(date +%s.%N)" \
    "$(cpu_seconds "${instances[@]}")" "$(cpu_seconds "$postmaster")")
  # The reports still on their way when wrk ended are answered (to a closed
  # connection) and logged before the services stop.
  local kept settled=
  until [[ ${kept:-} == "$settled" && -n $settled ]]; do
    settled=${kept:-}
    sleep 1
    kept=$(cat "$work/$name"-*.log | grep -c ' /client_api/v1/report 200 ' || true)
  done
  stop_instances
  local stored counted
  if [[ $kind == postgres ]]; then
    stored=$(psql "${conninfo/dbname=postgres/dbname=$name}" -qAtX -c "SELECT count(*) FROM reports")
  else
    stored=$(sqlite3 "$work/$name.sqlite" "SELECT count(*) FROM reports")
  fi
  counted=$("$service" status --catalogue "$work/release/catalogue.json" "${store[@]}" --json |
    python3 -c 'import json, sys; print(sum(r["reports"] for r in json.load(sys.stdin)["releases"]))')
  if [[ $kept != "$stored" || $kept != "$counted" ]]; then
    echo "bench-store: $name's counts differ: answered $kept, stored $stored, counted $counted" >&2
    exit 1
  fi
  echo "store-$name $(wrk_sum "${outputs[@]}") $kept $cores" >>"$rows"
}

rows=$(mktemp)
store_rows() {  # PREFIX SERVICE
  store_row "${1}sqlite" "$2" sqlite 1
  for count in 1 2 4; do
    store_row "${1}postgres$count" "$2" postgres "$count"
  done
}
store_rows "" "$bench/native/bin/autoupdate-service"
[[ -z "$before" ]] || store_rows before_ "$bench/before-store-native/bin/autoupdate-service"

if [[ -n "$results" ]]; then
  cat "$rows" >>"$results"
else
  python3 "$root/scripts/lib/load-table.py" "$rows"
fi
rm -f "$rows"
