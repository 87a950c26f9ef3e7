# The attacks on signed releases, one section each: a service that holds the
# online key, a mirror or a cache lies, and the real autoupdate.exe under
# Wine installs only what the vendor signed, starts the client, and logs
# which check failed. Sourced by e2e.sh after its other sections; uses its
# check and run_log_says.

attack_dir=$harness_dir/attacks
rm -rf "$attack_dir"
mkdir -p "$attack_dir/files"
attack_files=$attack_dir/files
attack_scenario=$attack_dir/scenario.json
attack_sequence=5000

harness_release
cp "$harness_dir/release/packages/"*.zip "$attack_files/"
attack_client=$harness_client_pkg
attack_data=$harness_data_pkg
# The 1.0.0 release's packages, for the steps back and the mix.
mkdir -p "$attack_dir/client-1.0"
cp "$harness_root/build/native/tests/programs/testclient/v1/MarlowBridge.exe" "$attack_dir/client-1.0/"
attack_old_client=$("$harness_tools/autoupdate-package" --name client \
  --input "$attack_dir/client-1.0" --output-dir "$attack_files" 2>/dev/null)
attack_old_data=$("$harness_tools/autoupdate-package" --name data \
  --input "$harness_dir/release/data-1.0" --output-dir "$attack_files" 2>/dev/null)
mkdir -p "$attack_dir/evil"
printf 'not the vendor\047s\n' >"$attack_dir/evil/MarlowBridge.exe"
attack_evil=$("$harness_tools/autoupdate-package" --name client \
  --input "$attack_dir/evil" --output-dir "$attack_files" 2>/dev/null)
"$harness_tools/autoupdate-package" --generate-key "$attack_dir/other-key.pem" >/dev/null

# Writes FILE, a manifest of VERSION with SEQUENCE that offers FILES to every
# installed version, signed with KEY (the package key), valid until EXPIRES
# (a date(1) time, in 30 days); further options go to the packager.
attack_manifest() {  # FILE VERSION SEQUENCE FILES [OPTIONS...]
  local file=$1 version=$2 sequence=$3 files=$4
  shift 4
  "$harness_tools/autoupdate-package" --release-manifest "$attack_files/$file" \
    --packages "$attack_files" --version "$version" --sequence "$sequence" \
    --expires "$(date -u -d "${EXPIRES:-+30 days}" +%Y-%m-%dT%H:%M:%SZ)" \
    --offer "default=$files" --sign-key "${KEY:-$harness_package_key}" "$@" >/dev/null
}
attack_resign() {  # IN OUT KEY OLD=NEW...: a signed text changed and signed anew
  python3 "$harness_root/scripts/lib/lying-service.py" resign "$@"
}
attack_manifest good.manifest 2.0.0 "$attack_sequence" "$attack_client,$attack_data"

# The scenario of the next queries: the honest offer of 2.0.0, with the
# fields of JSON laid over it.
attack_scenario() {  # [JSON]
  local changes=${1:-}
  [[ -n "$changes" ]] || changes='{}'
  python3 - "$attack_scenario" "$changes" "$attack_client" "$attack_data" \
    "$harness_delegation" "$harness_online_key" <<'PY'
import json, sys
path, changes, client, data, delegation, key = sys.argv[1:]
scenario = {"sections": [client, data], "last_version": "2.0.0", "manifest": "good.manifest",
            "delegation": delegation, "online_key": key}
scenario.update(json.loads(changes))
json.dump(scenario, open(path, "w"))
PY
}

attack_start() {
  harness_stop_service
  attack_scenario
  rm -f "$attack_dir/ready"
  python3 "$harness_root/scripts/lib/lying-service.py" "$harness_port" \
    "$harness_dir/pki/server.pem" "$harness_dir/pki/server.key" "$attack_files" \
    "$attack_scenario" "$attack_dir/ready" 2>>"$attack_dir/service.log" &
  attack_pid=$!
  harness_pids+=($attack_pid)
  for _ in $(seq 100); do [[ -e "$attack_dir/ready" ]] && break; sleep 0.1; done
}

# An installation of 2.0.0 that the honest service made, its release recorded.
attack_installed_2() {
  attack_scenario
  harness_install_client v1
  harness_run_updater attack-honest ok
  installed_version_is 2.0.0
}

# Runs the updater against the scenario JSON; then the installation is at
# VERSION, the client started, and the log says TEXT.
attack_refused() {  # NAME JSON VERSION TEXT
  local before
  before=$(harness_launches)
  attack_scenario "$2"
  harness_run_updater "attack-$1" ok
  check "$1: the client stays $3" installed_version_is "$3"
  check "$1: the client started" launches_are $((before + 1))
  check "$1: the log names the check" run_log_says "$4"
}

attack_start

echo "== attack: arbitrary package (unsigned, or signed with another key)"
harness_install_client v1
attack_refused unsigned "{\"sections\": [\"$attack_evil\", \"$attack_data\"]}" 1.0.0 \
  "refused, the answer offers $attack_evil, which is no package of the release 2.0.0"
KEY=$attack_dir/other-key.pem \
  attack_manifest other-key.manifest 2.0.0 "$attack_sequence" "$attack_client,$attack_data"
harness_install_client v1
attack_refused another-key '{"manifest": "other-key.manifest"}' 1.0.0 \
  "the release manifest other-key.manifest is refused"
check "another key: nothing was fetched" bash -c "! ls '$harness_install_dir' | grep -q '^temp-'"

echo "== attack: rollback (a lower sequence; an older version unmarked)"
check "the honest service installs 2.0.0" attack_installed_2
check "its release is recorded" grep -qx "sequence $attack_sequence" "$harness_install_dir/autoupdate.release"
attack_manifest lower.manifest 2.0.1 $((attack_sequence - 1)) "$attack_old_client"
attack_refused lower-sequence "{\"manifest\": \"lower.manifest\", \"sections\": [\"$attack_old_client\"], \"last_version\": \"2.0.1\"}" \
  2.0.0 "is older than the release 2.0.0 installed here (sequence $attack_sequence)"
attack_manifest older.manifest 1.0.0 $((attack_sequence + 1)) "$attack_old_client"
attack_refused older-version "{\"manifest\": \"older.manifest\", \"sections\": [\"$attack_old_client\"], \"last_version\": \"1.0.0\"}" \
  2.0.0 "is older than the installed version 2.0.0, and not marked as a rollback"
attack_manifest rollback.manifest 1.0.0 $((attack_sequence + 2)) "$attack_old_client" --rollback
attack_scenario "{\"manifest\": \"rollback.manifest\", \"sections\": [\"$attack_old_client\"], \"last_version\": \"1.0.0\"}"
harness_run_updater attack-rollback ok
check "a step back the vendor marked as one is taken" installed_version_is 1.0.0

echo "== attack: freeze (a replayed answer; an expired manifest; an expired delegation)"
attack_installed_2 >/dev/null
attack_scenario "{\"sections\": [], \"record\": \"$attack_dir/kept-answer.json\"}"
harness_run_updater attack-nothing ok
check "an honest 'nothing to fetch' is taken" run_log_says "update query: flag 0"
attack_refused replayed "{\"replay\": \"$attack_dir/kept-answer.json\"}" 2.0.0 \
  "refused, the answer's signature does not match this query and answer"
EXPIRES="-1 day" \
  attack_manifest expired.manifest 2.0.0 $((attack_sequence + 3)) "$attack_client,$attack_data"
harness_install_client v1
attack_refused expired-manifest '{"manifest": "expired.manifest"}' 1.0.0 " expired at "
attack_installed_2 >/dev/null
attack_refused held "{\"manifest\": \"expired.manifest\", \"sections\": []}" 2.0.0 \
  "release: held on the release 2.0.0: the newest release manifest seen expired at"
attack_resign "$harness_delegation" "$attack_dir/expired-delegation" "$harness_package_key" \
  "expires [^\n]*=expires 2020-01-01T00:00:00Z"
harness_install_client v1
attack_refused expired-delegation "{\"delegation\": \"$attack_dir/expired-delegation\"}" 1.0.0 \
  "refused, the answer's delegation expired at 2020-01-01T00:00:00Z"

echo "== attack: mix-and-match (packages of two releases in one answer)"
harness_install_client v1
attack_refused mix "{\"sections\": [\"$attack_client\", \"$attack_old_data\"]}" 1.0.0 \
  "refused, the answer offers $attack_old_data, which is no package of the release 2.0.0"

echo "== attack: wrong edition"
attack_resign "$attack_files/good.manifest" "$attack_files/other-edition.manifest" \
  "$harness_package_key" "edition [^\n]*=edition OtherEdition"
harness_install_client v1
attack_refused wrong-edition '{"manifest": "other-edition.manifest"}' 1.0.0 \
  "is for the edition OtherEdition"

echo "== attack: endless data (bytes beyond the manifest's size)"
harness_install_client v1
attack_refused endless "{\"endless\": \"$attack_client\"}" 1.0.0 \
  "more than the $(stat -c %s "$attack_files/$attack_client") bytes its release names"
check "endless: nothing of it is left" bash -c "! ls '$harness_install_dir' | grep -q '^temp-'"

echo "== attack: the online key signing a manifest (refused)"
KEY=$harness_online_key \
  attack_manifest online-signed.manifest 2.0.0 $((attack_sequence + 4)) "$attack_client,$attack_data"
harness_install_client v1
attack_refused online-signed '{"manifest": "online-signed.manifest"}' 1.0.0 \
  "the release manifest online-signed.manifest is refused"
kill "$attack_pid" 2>/dev/null
wait "$attack_pid" 2>/dev/null

echo "== attack: malicious mirror (the first host down, then sending wrong bytes)"
# Two static hosts, as two CDNs: the first is down, then serves other bytes
# under the same names; the second serves the release.
mirror_host() {  # NAME FOLDER PORT: nginx serving FOLDER on PORT
  local prefix=$attack_dir/nginx-$1
  mkdir -p "$prefix"
  bash "$harness_root/scripts/nginx-static-host.sh" "$prefix" "$3" \
    "$harness_dir/pki/server.pem" "$harness_dir/pki/server.key" "$2" >"$prefix/nginx.conf"
  /usr/sbin/nginx -c "$prefix/nginx.conf" -p "$prefix" &
  harness_pids+=($!)
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$3") 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
harness_release
mkdir -p "$attack_dir/wrong"
for package in "$harness_client_pkg" "$harness_data_pkg"; do
  head -c "$(stat -c %s "$harness_dir/release/packages/$package")" /dev/urandom \
    >"$attack_dir/wrong/$package"
done
first_port=$(harness_free_port 0)
second_port=$(harness_free_port 0)
mirror_host second "$harness_dir/release/packages" "$second_port"
harness_sign_catalogue "+30 days" --host "https://127.0.0.1:$first_port/update/" \
  --host "https://127.0.0.1:$second_port/update/"
harness_keep_manifests=1 harness_start_service
harness_install_client v1
harness_run_updater mirror-down ok
check "first host down: the client is 2.0.0" installed_version_is 2.0.0
check "first host down: the log says so, and names the host that served" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    grep -F 'package $harness_client_pkg' |
    grep -F 'from https://127.0.0.1:$second_port' | grep -qF 'https://127.0.0.1:$first_port failed'"
check "first host down: the report names the host that served, and the one down" bash -c "
  grep -F '$harness_client_pkg from 127.0.0.1:$second_port' '$harness_dir/service.log.part' |
    grep -qF '$harness_client_pkg host-unreachable at 127.0.0.1:$first_port'"
mirror_host first "$attack_dir/wrong" "$first_port"
harness_install_client v1
harness_run_updater mirror-wrong ok
check "first host wrong: the client is 2.0.0" installed_version_is 2.0.0
check "first host wrong: its bytes were refused, the second's taken" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    grep -F 'package $harness_client_pkg' | grep -F 'from https://127.0.0.1:$second_port' |
    grep -qF \"https://127.0.0.1:$first_port sent bytes that are not its release's\""
check "first host wrong: the first host was asked" \
  grep -qF "GET /update/$harness_client_pkg " "$attack_dir/nginx-first/access.log"
check "first host wrong: the report says its bytes were not the release's" \
  grep -qF "$harness_client_pkg host-bytes at 127.0.0.1:$first_port" "$harness_dir/service.log.part"

echo "== a mirror that lags behind the release (404 with a page)"
lagging_port=$(harness_free_port 0)
mkdir -p "$attack_dir/lagging"
mirror_host lagging "$attack_dir/lagging" "$lagging_port"
harness_release
harness_sign_catalogue "+30 days" --host "https://127.0.0.1:$lagging_port/update/" \
  --host "https://127.0.0.1:$second_port/update/"
harness_keep_manifests=1 harness_start_service
harness_install_client v1
harness_run_updater mirror-lagging ok
check "lagging mirror: the client is 2.0.0" installed_version_is 2.0.0
check "lagging mirror: the log names the host that served, and the 404" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    grep -F 'package $harness_client_pkg' | grep -F 'from https://127.0.0.1:$second_port' |
    grep -qF 'https://127.0.0.1:$lagging_port failed, HTTP status 404'"
check "lagging mirror: the report is of an install, naming both hosts" bash -c "
  grep -F 'report 0 from 1.0.0 to 2.0.0' '$harness_dir/service.log.part' |
    grep -F '$harness_client_pkg from 127.0.0.1:$second_port' |
    grep -qF '$harness_client_pkg host-error-404 at 127.0.0.1:$lagging_port'"
harness_release
harness_start_service

echo "== attack: a replayed report (and reports without a ticket, and too many from one address)"
# The update query and the report as the updater signs them, sent with curl.
signed_form() {  # VERSION EXTRA: the signed form of the holder of autoupdate.ini
  python3 - "$harness_appkey" "$1" "$2" <<'PY'
import hashlib, sys, time
appkey, version, extra = sys.argv[1:]
fields = (f"appkey={appkey}&client_id=KvRendalmoorEditionDeskA64&timestamp={int(time.time())}"
          f"&version={version}{extra}")
print(fields + "&sign=" + hashlib.md5((fields + "demo-signing-secret").encode()).hexdigest())
PY
}
service_post() {  # PATH BODY [HEADER]: the status code, headers in $attack_dir/headers
  curl -s -o /dev/null -D "$attack_dir/headers" -w '%{http_code}' \
    --cacert "$harness_dir/pki/ca.pem" ${3:+-H "$3"} --data-binary "$2" \
    "https://127.0.0.1:$harness_port$1"
}
fresh_ticket() {
  service_post /client_api/v1/update "$(signed_form 1.0.0 '')" \
    "X-Autoupdate-Nonce: $(openssl rand -hex 32)" >/dev/null
  grep -i '^X-Autoupdate-Report-Ticket:' "$attack_dir/headers" | cut -d' ' -f2 | tr -d '\r'
}
report_with() {  # TICKET
  signed_form 1.0.0 "&to=2.0.0&packages=$harness_client_pkg:failed:space&hosts=&ticket=$1&installation=$(printf 'ab%.0s' $(seq 16))"
}
# A store of the section's own, so that only its reports are counted.
harness_release
harness_start_service --store "$attack_dir/reports.sqlite"
ticket=$(fresh_ticket)
check "a signed answer carries a report ticket" test -n "$ticket"
replayed_report=$(report_with "$ticket")
codes=""
for _ in $(seq 20); do codes+="$(service_post /client_api/v1/report "$replayed_report") "; done
check "a report posted 20 times: counted once, then 409" \
  test "$codes" = "200 $(printf '409 %.0s' $(seq 19))"
check "the service logs the replays as not counted" \
  test "$(grep -c 'report 409 (its ticket counted already)' "$harness_dir/service.log.part")" -eq 19
check "a report without a ticket is refused" \
  test "$(service_post /client_api/v1/report "$(report_with "")")" = 403
for _ in $(seq 4); do service_post /client_api/v1/report "$(report_with "$(fresh_ticket)")" >/dev/null; done
check "the same installation failing at every start is one failing installation" bash -c "
  '$harness_tools/autoupdate-service' status --catalogue '$harness_dir/release/catalogue.json' \
    --store '$attack_dir/reports.sqlite' |
    grep -A7 -x 'release 2.0.0: 100 %' | grep -qx '  installations reporting 1, 1 of them a failure'"
check "and no halt came of it" bash -c "! grep -q 'halted by itself' '$harness_dir/service.log.part'"
harness_start_service --store "$attack_dir/reports.sqlite" --reports-per-address-hour 3
codes=""
for _ in $(seq 5); do codes+="$(service_post /client_api/v1/report "$(report_with "$(fresh_ticket)")") "; done
check "past the bound per address and hour: 429, not counted" test "$codes" = "200 200 200 429 429 "
check "429 says when to come back" grep -qi '^Retry-After: [0-9]' "$attack_dir/headers"
harness_start_service --store "$attack_dir/reports.sqlite" --tickets-per-address-hour 2
given=0
for _ in $(seq 3); do [[ -n "$(fresh_ticket)" ]] && given=$((given + 1)); done
check "past the tickets of an hour for one address, answers come without one" test "$given" -eq 2
harness_start_service
