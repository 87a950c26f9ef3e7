#!/usr/bin/env bash
# autoupdate-service stopped by SIGTERM in the middle of reports that wait on
# a locked SQLite store: every report is answered, 200 or 503, the service
# exits 0 within a few seconds, and (in the sanitized build the tests run)
# nothing is used after its end.
#
#   tests/scripts/ServiceStopTest.sh SERVICE
set -euo pipefail
service=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

bash "$root/scripts/make-test-certs.sh" "$work/pki" >/dev/null 2>&1
mkdir "$work/packages"
echo '{"releases": [{"version": "2.0.0", "default": []}]}' >"$work/catalogue.json"
echo 'key secret' >"$work/credentials"
"$service" --cert "$work/pki/server.pem" --key "$work/pki/server.key" \
  --catalogue "$work/catalogue.json" --packages "$work/packages" \
  --credentials "$work/credentials" --store "$work/outcomes.sqlite" --port 0 \
  --port-file "$work/port" >"$work/service.log" 2>&1 &
service_pid=$!
pids+=("$service_pid")
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")

# Another process holds the store's write lock until the end.
python3 - "$work/outcomes.sqlite" "$work/locked" <<'PY' &
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("BEGIN EXCLUSIVE")
open(sys.argv[2], "w").close()
time.sleep(120)
PY
pids+=($!)
for _ in $(seq 100); do [[ -e $work/locked ]] && break; sleep 0.1; done

now=$(date +%s)
params="appkey=key&client_id=KvRendalmoorEditionDeskA64&timestamp=$now&version=1.0.0&to=2.0.0&packages=client_1.zip:installed"
form="$params&sign=$(printf '%s' "${params}secret" | md5sum | cut -d' ' -f1)"
for i in $(seq 12); do
  curl -s -o /dev/null -w '%{http_code}' --max-time 60 --cacert "$work/pki/ca.pem" \
    --data "$form" "https://127.0.0.1:$port/client_api/v1/report" >"$work/answer.$i" &
  pids+=($!)
done
# Every report is taken before the stop: the workers hold four, the rest wait.
for _ in $(seq 100); do
  [[ $(ss -Htn state established "( sport = :$port )" | wc -l) -ge 12 ]] && break
  sleep 0.1
done
sleep 1

started=$(date +%s)
kill -TERM "$service_pid"
status=0
wait "$service_pid" || status=$?
took=$(($(date +%s) - started))
for i in $(seq 12); do
  while [[ ! -s $work/answer.$i ]]; do sleep 0.1; done
done

failed=0
if [[ $status -ne 0 ]]; then
  echo "FAIL: the service exited $status after SIGTERM"
  failed=1
fi
if grep -qE 'AddressSanitizer|runtime error|LeakSanitizer' "$work/service.log"; then
  echo "FAIL: the sanitizers found a fault:"
  grep -A20 -E 'AddressSanitizer|runtime error|LeakSanitizer' "$work/service.log" | head -40
  failed=1
fi
answers=$(cat "$work"/answer.* | fold -w3 | sort | uniq -c | tr '\n' ' ')
if grep -qvE '^(200|503)$' <(cat "$work"/answer.* | fold -w3); then
  echo "FAIL: a report was not answered 200 or 503: $answers"
  failed=1
fi
if ((took > 15)); then
  echo "FAIL: the stop took $took s"
  failed=1
fi
[[ $failed -eq 0 ]] || { tail -n 30 "$work/service.log"; exit 1; }
echo "ok: stopped in $took s with exit 0; the reports were answered: $answers"
