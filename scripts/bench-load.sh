#!/usr/bin/env bash
# The reference service under a fleet's morning, side by side with nginx in
# one run: wrk sends signed update queries (each with a place in the
# rollouts), and an outcome report in place of every tenth, at 100 and at
# 1,000 connections kept open; nginx answers the same answer's bytes as a
# static file over TLS. The release has a halting rollout, so each report
# is judged. The service's resident memory is read before, 10 s in, and at
# the end of a 60 s run. Then outcome reports alone, at 100 connections.
# Then update queries alone, at 100 connections: to
# the same service (unsigned), and with a nonce to a second one that signs
# its answers with an online key.
# Last, the release console's page over a store of 100 releases and a
# million reports (made once, then kept in build/bench/data).
# Every server (ours, the one before, nginx) runs on the same cores,
# BENCH_SERVER_CORES (default 0,1), and wrk on the others, so that the
# generator is not what limits; nginx is measured again with twice the
# generator's threads to show it. A machine of fewer than four cores runs
# everything unpinned and says so.
# Also run by scripts/bench.sh.
#
#   scripts/bench-load.sh [RESULTS]    rows "load-NAME ..." added to RESULTS
#                                      (else printed as a table; scripts/lib/
#                                      load-table.py prints them as its rows)
#   BENCH_BEFORE=COMMIT scripts/bench-load.sh   COMMIT's service under the
#                                      same load too, in the same run
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"
root=$harness_root
bench=$root/build/bench
results=${1:-}
seconds=${BENCH_LOAD_SECONDS:-10}
long_seconds=60

say() { printf '== %s\n' "$*" >&2; }

cores=$(nproc)
server_cores=${BENCH_SERVER_CORES:-0,1}
if ((cores >= 4)); then
  load_cores=${BENCH_LOAD_CORES:-2-$((cores - 1))}
  on_servers=(taskset -c "$server_cores")
  on_generator=(taskset -c "$load_cores")
  server_threads=$(taskset -c "$server_cores" nproc)
else
  say "load: only $cores cores: servers and wrk share them, unpinned"
  on_servers=()
  on_generator=()
  server_threads=$cores
fi

say "load: building the service (Release)"
bash "$root/scripts/install-packages.sh" >&2
# A folder of this run's own: two runs at once share no file.
mkdir -p "$bench"
load=$(mktemp -d "$bench/load.XXXXXX")
[[ -f "$bench/pki/ca.pem" ]] || bash "$root/scripts/make-test-certs.sh" "$bench/pki" >/dev/null
cmake -S "$root" -B "$bench/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
cmake --build "$bench/native" --target autoupdate-service autoupdate-package console-store-fill >&2
before=${BENCH_BEFORE:-}
if [[ -n "$before" ]]; then
  say "load: building the service at $before"
  # A folder of its own, at the same place every run, as its build's cache
  # asks.
  rm -rf "$bench/before-load-src" && mkdir -p "$bench/before-load-src"
  git -C "$root" archive "$before" | tar -x -C "$bench/before-load-src"
  cmake -S "$bench/before-load-src" -B "$bench/before-native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
  cmake --build "$bench/before-native" --target autoupdate-service >&2
fi

mkdir -p "$load/release/packages" "$load/nginx/static"
head -c 65536 /dev/urandom >"$load/client.zip"
package=client_$(md5sum "$load/client.zip" | cut -c1-32).zip
mv "$load/client.zip" "$load/release/packages/$package"
cat >"$load/release/catalogue.json" <<JSON
{"notice": "", "releases": [
  {"version": "2.0.0", "packages": {"1.0.0": ["$package"]}, "default": ["$package"],
   "rollout": {"percent": 50, "halt_when": {"failed_percent": 50, "min_reports": 1000}}},
  {"version": "1.5.0", "packages": {"1.0.0": ["$package"]}, "default": ["$package"]}]}
JSON
printf 'bench-app bench-secret\n' >"$load/release/credentials.txt"
# The keys of a service that signs its answers.
"$bench/native/bin/autoupdate-package" --generate-key "$load/package-key.pem" >"$load/package-key.pub"
"$bench/native/bin/autoupdate-package" --generate-key "$load/online-key.pem" >"$load/online-key.pub"
"$bench/native/bin/autoupdate-package" --delegate "$(cat "$load/online-key.pub")" \
  --expires "$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)" --sign-key "$load/package-key.pem" \
  --output "$load/delegation"
openssl pkeyutl -sign -inkey "$load/package-key.pem" -rawin -in "$load/release/packages/$package" \
  -out "$load/release/packages/$package.sig"

service_port=$(harness_free_port 0)
"${on_servers[@]}" "$bench/native/bin/autoupdate-service" --cert "$bench/pki/server.pem" \
  --key "$bench/pki/server.key" --catalogue "$load/release/catalogue.json" \
  --packages "$load/release/packages" --credentials "$load/release/credentials.txt" \
  --reports-per-address-hour 1000000000 \
  --port "$service_port" >"$load/service.log" 2>&1 &
service=$!
# A service that signs its answers, in the background.
start_signing() {  # SERVICE PORT NAME: its store and log are NAME.sqlite, NAME.log
  "${on_servers[@]}" "$1" --cert "$bench/pki/server.pem" \
    --key "$bench/pki/server.key" --catalogue "$load/release/catalogue.json" \
    --packages "$load/release/packages" --credentials "$load/release/credentials.txt" \
    --store "$load/$3.sqlite" --port "$2" \
    --package-public-key "$(cat "$load/package-key.pub")" --answer-key "$load/online-key.pem" \
    --delegation "$load/delegation" >"$load/$3.log" 2>&1 &
}
signing_port=$(harness_free_port 0)
start_signing "$bench/native/bin/autoupdate-service" "$signing_port" signing-service
signing=$!
nginx_pid=
console_service=
trap 'kill $service $signing $nginx_pid $console_service 2>/dev/null || true; rm -rf "$load"' EXIT
for log in service signing-service; do
  for _ in $(seq 100); do grep -q listening "$load/$log.log" && break; sleep 0.1; done
done

# wrk's requests: signed now, so each run makes its own. Every tenth is an
# outcome report, one in ten of them naming a failure. The whole fleet
# comes from one address here, so the bound per address is lifted.
write_script() {
  python3 - "$load/queries.lua" <<'PY'
import hashlib, sys, time
now = int(time.time())
def signed(version, extra=""):
    form = (f"appkey=bench-app&client_id=KvRendalmoorEditionDeskA64&timestamp={now}"
            f"&version={version}{extra}")
    return form + "&sign=" + hashlib.md5((form + "bench-secret").encode()).hexdigest()
query = signed("1.0.0")
installed = signed("1.0.0", "&to=2.0.0&packages=client_1.zip:installed")
failed = signed("1.0.0", "&to=2.0.0&packages=client_1.zip:failed:download")
with open(sys.argv[1], "w") as out:
    out.write(f"""
local query, installed, failed = "{query}", "{installed}", "{failed}"
local form = {{["Content-Type"] = "application/x-www-form-urlencoded"}}
local count = 0
request = function()
  count = count + 1
  if count % 10 == 0 then
    return wrk.format("POST", "/client_api/v1/report", form, count % 100 == 0 and failed or installed)
  end
  form["X-Autoupdate-Rollout-Bucket"] = tostring(count % 1000)
  return wrk.format("POST", "/client_api/v1/update", form, query)
end
""")
PY
}

# Outcome reports alone, one in ten naming a failure: what the store takes.
write_report_script() {
  python3 - "$load/reports.lua" <<'PY'
import re, sys
forms = re.search(r'local query, installed, failed = "[^"]*", "([^"]*)", "([^"]*)"',
                  open(sys.argv[1].replace("reports.lua", "queries.lua")).read())
with open(sys.argv[1], "w") as out:
    out.write(f"""
local installed, failed = "{forms.group(1)}", "{forms.group(2)}"
local form = {{["Content-Type"] = "application/x-www-form-urlencoded"}}
local count = 0
request = function()
  count = count + 1
  return wrk.format("POST", "/client_api/v1/report", form, count % 10 == 0 and failed or installed)
end
""")
PY
}

# Update queries alone, with a nonce when NONCE is given: the signed answers.
write_query_script() {  # FILE [NONCE]
  python3 - "$1" "${2:-}" <<'PY'
import hashlib, sys, time
form = (f"appkey=bench-app&client_id=KvRendalmoorEditionDeskA64&timestamp={int(time.time())}"
        f"&version=1.0.0")
query = form + "&sign=" + hashlib.md5((form + "bench-secret").encode()).hexdigest()
nonce = sys.argv[2]
with open(sys.argv[1], "w") as out:
    out.write(f"""
local headers = {{["Content-Type"] = "application/x-www-form-urlencoded"}}
if "{nonce}" ~= "" then headers["X-Autoupdate-Nonce"] = "{nonce}" end
local count = 0
request = function()
  count = count + 1
  headers["X-Autoupdate-Rollout-Bucket"] = tostring(count % 1000)
  return wrk.format("POST", "/client_api/v1/update", headers, "{query}")
end
""")
PY
}

# The answer's bytes, for nginx to serve as they are.
write_script
python3 - "$load/queries.lua" >"$load/query.txt" <<'PY'
import re, sys
print(re.search(r'local query, installed, failed = "([^"]*)"', open(sys.argv[1]).read()).group(1), end="")
PY
curl -sS --cacert "$bench/pki/ca.pem" -H 'X-Autoupdate-Rollout-Bucket: 1' \
  --data-binary @"$load/query.txt" -o "$load/nginx/static/answer.json" \
  "https://127.0.0.1:$service_port/client_api/v1/update"
grep -q '"2.0.0"' "$load/nginx/static/answer.json" || {
  echo "bench-load: the service did not offer 2.0.0: $(cat "$load/nginx/static/answer.json")" >&2
  exit 1
}

nginx_port=$(harness_free_port 0)
mkdir -p "$load/nginx/tmp"
user=$([[ $(id -u) -eq 0 ]] && echo "user root;" || true)
cat >"$load/nginx/nginx.conf" <<CONF
daemon off;
worker_processes $server_threads;
pid $load/nginx/nginx.pid;
error_log $load/nginx/error.log;
$user
worker_rlimit_nofile 8192;
events { worker_connections 4096; }
http {
  access_log $load/nginx/access.log;
  client_body_temp_path $load/nginx/tmp/body;
  proxy_temp_path $load/nginx/tmp/proxy;
  fastcgi_temp_path $load/nginx/tmp/fastcgi;
  uwsgi_temp_path $load/nginx/tmp/uwsgi;
  scgi_temp_path $load/nginx/tmp/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $bench/pki/server.pem;
    ssl_certificate_key $bench/pki/server.key;
    root $load/nginx/static;
  }
}
CONF
"${on_servers[@]}" /usr/sbin/nginx -c "$load/nginx/nginx.conf" -p "$load/nginx" &
nginx_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.1; done

ulimit -n "$(ulimit -Hn)"
# Prints "RATE P50_MS P99_MS ERRORS" of one wrk run.
wrk_run() {  # CONNECTIONS SECONDS URL [SCRIPT [THREADS]]
  local connections=$1 duration=$2 url=$3 script=${4:-} threads=${5:-2}
  "${on_generator[@]}" wrk -t "$threads" -c "$connections" -d "${duration}s" --timeout 10s --latency \
    ${script:+-s "$script"} "$url" >"$load/wrk.out" 2>&1
  python3 - "$load/wrk.out" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def ms(label):
    value, unit = re.search(rf"^\s+{label}%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
    return float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
sockets = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
failed = (int(errors.group(1)) if errors else 0) + (sum(map(int, sockets.groups())) if sockets else 0)
print(f"{rate:.0f} {ms('50'):.2f} {ms('99'):.2f} {failed}")
PY
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$service/status"; }

rows=$(mktemp)
for connections in 100 1000; do
  say "load: nginx, a static file, $connections connections, ${seconds} s"
  echo "load-nginx-$connections $(wrk_run "$connections" "$seconds" \
    "https://127.0.0.1:$nginx_port/answer.json")" >>"$rows"
  # The yardstick does not rise with more of the generator's threads.
  echo "load-nginx-$connections-t4 $(wrk_run "$connections" "$seconds" \
    "https://127.0.0.1:$nginx_port/answer.json" "" 4)" >>"$rows"
  duration=$seconds
  [[ $connections -eq 1000 ]] && duration=$long_seconds
  say "load: the service, queries and reports, $connections connections, ${duration} s"
  write_script
  rss_before=$(rss_kib)
  # After the connections are made: from then on it should stay flat.
  ( sleep 10; rss_kib >"$load/rss-early" ) &
  sampler=$!
  echo "load-service-$connections $(wrk_run "$connections" "$duration" \
    "https://127.0.0.1:$service_port" "$load/queries.lua")" >>"$rows"
  wait "$sampler"
  echo "load-rss-$connections $rss_before $(cat "$load/rss-early") $(rss_kib)" >>"$rows"
done
echo "load-reports-kept $(grep -c ' /client_api/v1/report 200 ' "$load/service.log" || true)" >>"$rows"
# Each on a service of its own with an empty store, so that neither meets a
# store that the loads before filled.
reports_row() {  # NAME SERVICE: a row of outcome reports alone, 100 connections
  say "load: outcome reports alone ($1), 100 connections, ${seconds} s"
  local port quota=()
  port=$(harness_free_port 0)
  if "$2" --help 2>&1 | grep -q reports-per-address-hour; then
    quota=(--reports-per-address-hour 1000000000)
  fi
  "${on_servers[@]}" "$2" --cert "$bench/pki/server.pem" --key "$bench/pki/server.key" \
    --catalogue "$load/release/catalogue.json" --packages "$load/release/packages" \
    --credentials "$load/release/credentials.txt" --store "$load/$1.sqlite" --port "$port" \
    "${quota[@]}" >"$load/$1.log" 2>&1 &
  local reporting=$!
  for _ in $(seq 100); do grep -q listening "$load/$1.log" && break; sleep 0.1; done
  write_script
  write_report_script
  echo "$1 $(wrk_run 100 "$seconds" "https://127.0.0.1:$port" "$load/reports.lua")" >>"$rows"
  kill "$reporting"
  wait "$reporting" 2>/dev/null || true
}
reports_row load-reports "$bench/native/bin/autoupdate-service"
if [[ -n "$before" ]]; then
  before_port=$(harness_free_port 0)
  # A service with a report quota per address gets the same unbounded one.
  before_quota=()
  if "$bench/before-native/bin/autoupdate-service" --help 2>&1 | grep -q reports-per-address-hour; then
    before_quota=(--reports-per-address-hour 1000000000)
  fi
  "${on_servers[@]}" "$bench/before-native/bin/autoupdate-service" --cert "$bench/pki/server.pem" \
    --key "$bench/pki/server.key" --catalogue "$load/release/catalogue.json" \
    --packages "$load/release/packages" --credentials "$load/release/credentials.txt" \
    --store "$load/before.sqlite" --port "$before_port" "${before_quota[@]}" \
    >"$load/before-service.log" 2>&1 &
  before_service=$!
  for _ in $(seq 100); do grep -q listening "$load/before-service.log" && break; sleep 0.1; done
  for connections in 100 1000; do
    say "load: the service at $before, queries and reports, $connections connections, ${seconds} s"
    write_script
    echo "load-before-$connections $(wrk_run "$connections" "$seconds" \
      "https://127.0.0.1:$before_port" "$load/queries.lua")" >>"$rows"
  done
  kill "$before_service"
  wait "$before_service" 2>/dev/null || true
  reports_row load-before-reports "$bench/before-native/bin/autoupdate-service"
fi
say "load: update queries alone, unsigned and signed, 100 connections, ${seconds} s each"
write_query_script "$load/unsigned.lua"
echo "load-answers-unsigned $(wrk_run 100 "$seconds" "https://127.0.0.1:$service_port" \
  "$load/unsigned.lua")" >>"$rows"
write_query_script "$load/signed.lua" "$(openssl rand -hex 32)"
echo "load-answers-signed $(wrk_run 100 "$seconds" "https://127.0.0.1:$signing_port" \
  "$load/signed.lua")" >>"$rows"
# Signed answers against nginx's static file, at both loads; and the same
# from the service before, signing with the same keys.
signed_rows() {  # NAME PORT: rows "NAME-100" and "NAME-1000"
  for connections in 100 1000; do
    say "load: signed update answers ($1), $connections connections, ${seconds} s"
    write_query_script "$load/signed.lua" "$(openssl rand -hex 32)"
    echo "$1-$connections $(wrk_run "$connections" "$seconds" \
      "https://127.0.0.1:$2" "$load/signed.lua")" >>"$rows"
  done
}
signed_rows load-signed "$signing_port"
if [[ -n "$before" ]]; then
  before_port=$(harness_free_port 0)
  start_signing "$bench/before-native/bin/autoupdate-service" "$before_port" before-signing-service
  before_service=$!
  for _ in $(seq 100); do grep -q listening "$load/before-signing-service.log" && break; sleep 0.1; done
  signed_rows load-before-signed "$before_port"
  kill "$before_service"
  wait "$before_service" 2>/dev/null || true
fi
grep -q ' outcome 0 ' "$load/signing-service.log" || {
  echo "bench-load: the signing service answered no query" >&2
  exit 1
}
echo "load-busy $(grep -c ' 503 ' "$load/service.log" || true)" >>"$rows"

say "load: the console's page, 100 releases and a million reports in the store"
console_store=$bench/data/console-store.sqlite
if [[ ! -s "$console_store.done" ]]; then
  mkdir -p "$bench/data"
  rm -f "$console_store"*
  "$bench/native/console-store-fill" "$console_store" "$console_store.catalogue.json"
  date >"$console_store.done"
fi
printf 'console-token-%s' "$(openssl rand -hex 16)" >"$load/console-token"
mkdir -p "$load/console-packages"
cp "$load/release/packages/$package" "$load/console-packages/client_1.zip"
console_port=$(harness_free_port 0)
"$bench/native/bin/autoupdate-service" --cert "$bench/pki/server.pem" \
  --key "$bench/pki/server.key" --catalogue "$console_store.catalogue.json" \
  --packages "$load/console-packages" --credentials "$load/release/credentials.txt" \
  --store "$console_store" --status-token-file "$load/console-token" \
  --port "$console_port" >"$load/console-service.log" 2>&1 &
console_service=$!
for _ in $(seq 100); do grep -q listening "$load/console-service.log" && break; sleep 0.1; done
grep -q listening "$load/console-service.log" || {
  echo "bench-load: the console's service did not start: $(cat "$load/console-service.log")" >&2
  exit 1
}
console_url=https://127.0.0.1:$console_port/console
session=$(curl -sS --cacert "$bench/pki/ca.pem" -D - -o /dev/null -H "Origin: https://127.0.0.1:$console_port" \
  --data-urlencode "token=$(cat "$load/console-token")" "$console_url/sign-in" |
  tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p')
[[ -n "$session" ]] || { echo "bench-load: no console session" >&2; exit 1; }
for _ in $(seq 10); do
  echo "load-console $(curl -sS --cacert "$bench/pki/ca.pem" -H "Cookie: $session" -o "$load/console.html" \
    -w '%{time_total} %{size_download} %{http_code}' "$console_url")" >>"$rows"
done
grep -q 'section class="release"' "$load/console.html" || {
  echo "bench-load: the console showed no release" >&2
  exit 1
}
kill "$console_service"
wait "$console_service" 2>/dev/null || true

if [[ -n "$results" ]]; then
  cat "$rows" >>"$results"
else
  echo "| work | ours (min / median) | yardstick (min / median) | ratio (median) | goal |"
  echo "| --- | --- | --- | --- | --- |"
  python3 "$root/scripts/lib/load-table.py" "$rows"
fi
rm -f "$rows"
