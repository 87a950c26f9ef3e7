#!/usr/bin/env bash
# End-to-end tests: the real autoupdate.exe under Wine against the reference
# update service on 127.0.0.1, its message boxes read and answered by the
# message-box driver. Screenshots and the service log stay in build/e2e.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"

passed=0
failed=0
check() {  # DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "  ok: $description"
  else
    failed=$((failed + 1))
    echo "  FAILED: $description"
    harness_explain
  fi
}
box_says() { grep -qF -- "$2" "$harness_dir/boxes-$1.txt"; }
no_box() { [[ ! -s "$harness_dir/boxes-$1.txt" ]]; }
launches_are() { [[ "$(harness_launches)" -eq "$1" ]]; }
exited_zero() { [[ "$harness_exit" -eq 0 ]]; }
installed_version_is() {
  "$harness_tools/autoupdate-inspect" "$harness_install_dir" "$harness_token_key" |
    grep -qx "installed version: $1"
}
recorded() { grep -qi "^\[$1\]" "$harness_install_dir/update.ini" 2>/dev/null; }
run_log_says() {
  "$harness_tools/autoupdate-inspect" "$harness_install_dir" "$harness_token_key" | grep -qF -- "$1"
}
token_fields_ok() {
  "$harness_tools/autoupdate-inspect" "$harness_install_dir" "$harness_token_key" >"$harness_dir/inspect.txt"
  grep -q "edition: KvRendalmoorEditionDeskA64" "$harness_dir/inspect.txt" &&
    grep -q "service host: 127.0.0.1:$harness_port" "$harness_dir/inspect.txt" &&
    grep -q 'updater directory: Z:\\' "$harness_dir/inspect.txt"
}

set -e
harness_setup "$harness_root/build/e2e" "${AUTOUPDATE_E2E_PORT:-}"
set +e
rm -f "$harness_dir/service.log"
harness_release
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8

echo "== service down: warning, the client is still started"
harness_stop_service
harness_install_client v1
harness_run_updater down ok
check "warning 11" box_says down "text: Timeout"
check "client started" launches_are 1
check "exit code 0" exited_zero

echo "== garbage answer: warning, the client is still started"
harness_start_service --fault "/client_api/v1/update=body:<html>busy</html>"
harness_install_client v1
harness_run_updater garbage ok
check "warning 12" box_says garbage "text: Data analysis error"
check "client started" launches_are 1

echo "== notice: shown, the client is not started"
harness_release "Service closed for maintenance"
harness_start_service
harness_install_client v1
harness_run_updater notice ok
check "information box with the notice" box_says notice "text: Service closed for maintenance"
check "client not started" launches_are 0
harness_release

echo "== prompt declined: nothing fetched, the client not started"
harness_start_service
harness_install_client v1
harness_run_updater declined cancel
check "the prompt names both versions" box_says declined "latest Version : 2.0.0"
check "Cancel reads Exit" box_says declined "button 2: Exit"
check "client not started" launches_are 0
check "client still 1.0.0" installed_version_is 1.0.0

echo "== update 1.0.0 -> 2.0.0, then nothing to fetch"
harness_install_client v1
mkdir -p "$harness_install_dir/docs"
printf 'MarlowBridge 1.0.0 notes\n' >"$harness_install_dir/docs/old-notes.txt"
harness_run_updater update ok
check "client is 2.0.0" installed_version_is 2.0.0
check "both packages recorded" bash -c "grep -q '^\[client\]' '$harness_install_dir/update.ini' && grep -q '^\[data\]' '$harness_install_dir/update.ini'"
check "data unpacked" test -f "$harness_install_dir/docs/release-notes.txt"
check "the file that 2.0.0 dropped is gone" test ! -e "$harness_install_dir/docs/old-notes.txt"
check "each package was checked against the signed release" \
  run_log_says "SHA-256 matches its release, digest matches, installed and recorded"
check "the release is recorded beside update.ini" \
  grep -q "^sequence " "$harness_install_dir/autoupdate.release"
check "client started once with its token" launches_are 1
check "token decrypts to the four fields" token_fields_ok
check "the run's log tells the update" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' >'$harness_dir/inspect-log.txt'
  grep -q 'start: autoupdate 1.0.0' '$harness_dir/inspect-log.txt' &&
    grep -q 'prompt: accepted' '$harness_dir/inspect-log.txt' &&
    grep -q 'package $harness_client_pkg: .* digest matches, installed and recorded' '$harness_dir/inspect-log.txt' &&
    grep -q 'client started' '$harness_dir/inspect-log.txt' &&
    grep -q 'end: exit code 0' '$harness_dir/inspect-log.txt'"
harness_run_updater again ok
check "nothing to fetch: no box" no_box again
check "client started again" launches_are 2

echo "== a scanner holds every new file for 1.5 s: the update still installs"
harness_install_client v1
harness_start_scanner 1500
harness_run_updater scanned ok
check "client is 2.0.0" installed_version_is 2.0.0
check "both packages recorded" bash -c "grep -q '^\[client\]' '$harness_install_dir/update.ini' && grep -q '^\[data\]' '$harness_install_dir/update.ini'"
check "the folder of files is in place" test -f "$harness_install_dir/docs/release-notes.txt"
check "the scanner held the update's files" grep -qiE 'held .*(MarlowBridge\.exe|temp-[0-9]+\.zip)' \
  "$harness_dir/scanner.log"
check "the new client started" launches_are 1
check "no work folder, no download file left" bash -c "! ls '$harness_install_dir' | grep -qiE '^autoupdate\.work|^temp-'"
harness_stop_scanner

echo "== delta update 1.0.0 -> 2.0.0: only what changed is sent"
harness_delta_release
harness_start_service
harness_install_client v1
mkdir -p "$harness_install_dir/docs"
printf 'MarlowBridge 1.0.0 notes\n' >"$harness_install_dir/docs/old-notes.txt"
harness_run_updater delta ok
check "client is 2.0.0" installed_version_is 2.0.0
check "the deltas were sent, not the full packages" bash -c "
  grep -q 'GET /update/$harness_client_delta 200' '$harness_dir/service.log.part' &&
    grep -q 'GET /update/$harness_data_delta 200' '$harness_dir/service.log.part' &&
    ! grep -q 'GET /update/$harness_client_pkg ' '$harness_dir/service.log.part'"
check "the delta was checked against the signed release" \
  run_log_says "SHA-256 matches its release"
check "recorded as the full packages they stand for" bash -c "
  grep -qi 'MD5=${harness_client_pkg:7:32}' '$harness_install_dir/update.ini' &&
    grep -qi 'MD5=${harness_data_pkg:5:32}' '$harness_install_dir/update.ini'"
check "the file that 2.0.0 dropped is gone" test ! -e "$harness_install_dir/docs/old-notes.txt"
check "the new client started" launches_are 1

echo "== a client changed by hand: the delta falls back to the full package, and says so"
harness_install_client v1
printf 'changed by hand' >>"$harness_install_dir/MarlowBridge.exe"
harness_run_updater delta-fallback ok
check "client is 2.0.0" installed_version_is 2.0.0
check "the full client package was fetched after the delta" bash -c "
  grep -q 'GET /update/$harness_client_delta 200' '$harness_dir/service.log.part' &&
    grep -q 'GET /update/$harness_client_pkg 200' '$harness_dir/service.log.part'"
check "the run's log says why" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    grep -q 'package $harness_client_delta: .*not the ones this delta was made against, or could not be read; falling back to the full package $harness_client_pkg: .*installed and recorded'"
check "the new client started" launches_are 1

echo "== a delta whose commit fails: what it removed is put back"
harness_install_client v1
mkdir -p "$harness_install_dir/docs"
printf 'MarlowBridge 1.0.0 notes\n' >"$harness_install_dir/docs/old-notes.txt"
printf 'notes of a hand-made 1.0.0\n' >"$harness_install_dir/docs/release-notes.txt"
# The file that the data delta replaces, held for longer than the install
# retries, after the file it removes went: the commit cannot finish.
harness_start_scanner 60000 "$harness_install_dir/docs"
printf 'read\n' >>"$harness_install_dir/docs/release-notes.txt"
for _ in $(seq 100); do grep -q 'held .*release-notes' "$harness_dir/scanner.log" && break; sleep 0.1; done
harness_run_updater delta-undone ok
check "the removed file is back" test -f "$harness_install_dir/docs/old-notes.txt"
check "the held file is the old one" grep -q "hand-made" "$harness_install_dir/docs/release-notes.txt"
check "the data delta not recorded" bash -c "! grep -qi '^\[data\]' '$harness_install_dir/update.ini'"
# The held file comes after the removal in the commit.
check "the run's log says the commit failed at the held file" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    grep -q 'package $harness_data_delta: .*could not be put in place (.*release-notes.txt is held'"
check "no journal is left: the undo finished" bash -c "! ls '$harness_install_dir' | grep -qi '^autoupdate\.work'"
harness_stop_scanner
harness_release

echo "== damaged package: refused whole, the old client still starts"
harness_damaged_release
harness_start_service
harness_install_client v1
harness_run_updater damaged ok
check "client still 1.0.0" installed_version_is 1.0.0
check "the client package not recorded" bash -c "! grep -qi '^\[client\]' '$harness_install_dir/update.ini' 2>/dev/null"
check "nothing of it left over" bash -c "[ ! -e '$harness_install_dir/lib.dll' ] && [ ! -e '$harness_install_dir/autoupdate.work' ]"
check "the old client started" launches_are 1
harness_release
harness_start_service

echo "== a package whose bytes are not its release's: refused, the old client still starts"
harness_start_service --fault "/update/$harness_client_pkg=file:$harness_data_pkg"
harness_install_client v1
harness_run_updater tampered ok
check "client still 1.0.0" installed_version_is 1.0.0
check "the log names the check" run_log_says "sent bytes that are not its release's"
check "the client package not recorded" bash -c "! grep -qi '^\[client\]' '$harness_install_dir/update.ini' 2>/dev/null"
check "the old client started" launches_are 1
harness_release

echo "== the service checks what it will serve before it starts"
harness_stop_service
service_refuses() {  # EXPECTED-TEXT: the service does not start, and says why
  ! harness_start_service >/dev/null 2>&1 && grep -qF -- "$1" "$harness_dir/service.log.part"
}
cp "$harness_dir/release/packages/$harness_data_pkg.sig" "$harness_dir/release/packages/$harness_client_pkg.sig"
check "a signature that does not verify stops the start, naming it" \
  service_refuses "$harness_client_pkg.sig does not verify"
harness_release
printf 'x' >>"$harness_dir/release/packages/$harness_data_pkg"
check "a package whose MD5 is not its name stops the start, naming it" \
  service_refuses "$harness_data_pkg: its MD5 is not the digest in its name"
harness_release
harness_start_service

echo "== a download cut half way goes on where it stopped"
harness_start_service --fault "/update/$harness_client_pkg=cut"
harness_install_client v1
harness_run_updater resumed ok
check "client is 2.0.0" installed_version_is 2.0.0
check "the rest was asked for with Range" grep -q "GET /update/$harness_client_pkg 206" "$harness_dir/service.log.part"
check "client package recorded" recorded client
harness_start_service

echo "== packages on an ordinary web server (nginx), as a CDN would serve them"
harness_start_nginx
harness_start_service --base-url "https://127.0.0.1:$harness_nginx_port"
harness_install_client v1
harness_run_updater nginx ok
check "client is 2.0.0" installed_version_is 2.0.0
served_by_nginx() {  # FILE...: each was answered whole by nginx
  local file
  for file in "$@"; do
    grep -qF "\"GET /update/$file HTTP/1.1\" 200 " "$harness_nginx_dir/access.log" || return 1
  done
}
check "nginx served both packages and the release manifest" served_by_nginx "$harness_client_pkg" \
  "$harness_data_pkg" "$(grep -o 'release_[^"]*\.manifest' "$harness_dir/release/catalogue.json")"
check "the service served no package" bash -c "! grep -q 'GET /update/' '$harness_dir/service.log.part'"

echo "== a download from nginx cut part way goes on with a Range request"
relay_port=$(harness_free_port 0)
rm -f "$harness_dir/relay.ready"
# The first connection through the relay, the client package's, ends after
# 40,000 bytes; the package is about 100,000.
python3 "$harness_root/scripts/lib/cut-relay.py" "$relay_port" "$harness_nginx_port" 40000 \
  "$harness_dir/relay.ready" &
relay=$!
harness_pids+=($relay)
for _ in $(seq 50); do [[ -s "$harness_dir/relay.ready" ]] && break; sleep 0.1; done
: >"$harness_nginx_dir/access.log"
harness_start_service --base-url "https://127.0.0.1:$relay_port"
harness_install_client v1
harness_run_updater nginx-cut ok
check "client is 2.0.0" installed_version_is 2.0.0
check "nginx answered the rest of the package (206)" \
  grep -q "GET /update/$harness_client_pkg HTTP/1.1\" 206" "$harness_nginx_dir/access.log"
kill "$relay" 2>/dev/null

echo "== the service redirects a package to nginx, on another host name"
: >"$harness_nginx_dir/access.log"
harness_start_service \
  --fault "/update/$harness_client_pkg=redirect:https://localhost:$harness_nginx_port/update/$harness_client_pkg"
harness_install_client v1
harness_run_updater nginx-redirect ok
check "client is 2.0.0" installed_version_is 2.0.0
check "the service redirected" grep -q "GET /update/$harness_client_pkg 302" "$harness_dir/service.log.part"
check "nginx served it" \
  grep -q "GET /update/$harness_client_pkg HTTP/1.1\" 200" "$harness_nginx_dir/access.log"
harness_stop_nginx
harness_start_service

echo "== packages to fetch while the client runs: warning, nothing fetched"
harness_install_client v1
harness_wine "$harness_install_dir/MarlowBridge.exe" --stay &
client=$!
for _ in $(seq 100); do [[ -s "$harness_install_dir/MarlowBridge.log" ]] && break; sleep 0.1; done
harness_run_updater running ok
check "warning 4" box_says running "text: Exit all clients before upgrade."
check "client not started again" launches_are 1
check "client still 1.0.0" installed_version_is 1.0.0
kill "$client" 2>/dev/null
WINEPREFIX="$harness_prefix" wineserver -k 2>/dev/null
wait "$client" 2>/dev/null

echo "== first of two packages missing: the second installed, the first offered again"
harness_start_service --fault "/update/$harness_client_pkg=status:404"
harness_install_client
harness_run_updater missing ok
check "first installation: no prompt" no_box missing
check "data recorded" recorded data
check "client not recorded" bash -c "! grep -q '^\[client\]' '$harness_install_dir/update.ini'"
harness_start_service
harness_run_updater missing-again ok
check "the client package is fetched now" recorded client
check "client is 2.0.0" installed_version_is 2.0.0
# Without a client nothing counts as installed, so the data package comes again.
check "the data package is fetched again" bash -c "[ \$(grep -c 'GET /update/$harness_data_pkg ' '$harness_dir/service.log.part') -eq 1 ]"

echo "== another run holds the install directory"
# The first run holds the directory while the service takes its time.
harness_start_service --fault "/client_api/v1/update=delay:6"
harness_install_client v1
harness_wine "$harness_dir/app/autoupdate.exe" &
first=$!
# It holds the directory once it asks the service for the time.
harness_wait_for_request "GET /client_api/v1/ts"
harness_run_updater second-run ok
check "warning 5" box_says second-run "text: Exit all clients and try later."
check "exit code 0" exited_zero
harness_wine "$harness_tools/boxdriver.exe" 20 cancel >/dev/null 2>&1
wait "$first"
harness_start_service

# The release with a client package that takes seconds at the pace the
# screen-reader cases give it.
reader_release() {
  harness_release
  local previous=$harness_client_pkg
  rm -f "$harness_dir/release/packages/$previous" "$harness_dir/release/packages/$previous.sig"
  head -c 1048576 /dev/urandom >"$harness_dir/release/client/assets.bin"
  harness_client_pkg=$("$harness_tools/autoupdate-package" --name client \
    --input "$harness_dir/release/client" --output-dir "$harness_dir/release/packages" \
    --sign-key "$harness_package_key")
  sed -i "s/$previous/$harness_client_pkg/g" "$harness_dir/release/catalogue.json"
}
# The service holds each package until the reader opens its gate, and sends
# the client package at 256 KiB a second.
reader_service() {
  harness_start_service --fault "/update/$harness_client_pkg=hold:$1/first" \
    --fault "/update/$harness_client_pkg=slow:262144" \
    --fault "/update/$harness_data_pkg=hold:$1/second"
}
reader_heard() { python3 "$harness_root/scripts/lib/check-reader.py" "$harness_dir/reader-$1.txt" "$2"; }

echo "== a screen reader follows the update"
reader_release
gates=$(mktemp -d "$harness_dir/gates.XXXXXX")
reader_service "$gates"
harness_install_client v1
harness_run_read follow "$gates"
check "the reader got through" test "$harness_reader_exit" -eq 0
check "names, roles, values at 0 %, part way and 100 %; rising values; shows and hides" \
  reader_heard follow follow
check "client is 2.0.0" installed_version_is 2.0.0
check "exit code 0" exited_zero

echo "== Escape in the download window cancels, as its close does"
gates=$(mktemp -d "$harness_dir/gates.XXXXXX")
reader_service "$gates"
harness_install_client v1
harness_run_read escape "$gates" escape
check "the reader got through" test "$harness_reader_exit" -eq 0
check "the window was read before Escape" reader_heard escape escape
check "the download was cancelled" run_log_says "cancelled by the user"
check "client still 1.0.0" installed_version_is 1.0.0
harness_release

echo "== an organisation's policy: updates off, then a version pin"
policy_key='HKLM\Software\Policies\MarlowBridge\Update'
set_policy() { harness_wine reg add "$policy_key" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
harness_start_service
harness_install_client v1
set_policy UpdateDefault REG_DWORD 0
harness_run_updater policy-off ok
check "no box" no_box policy-off
check "the service was not asked" bash -c "! grep -q 'POST /client_api/v1/update' '$harness_dir/service.log.part'"
check "the client started" launches_are 1
check "inspect says the policy in effect" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    grep -qx 'policy in effect: updates off, no version pin, deltas allowed, proxy: the user.s settings'"
check "the log says why" run_log_says "update: turned off by the organisation's policy"
set_policy UpdateDefault REG_DWORD 1
set_policy TargetVersionPrefix REG_SZ 1.5.
harness_install_client v1
harness_run_updater policy-pin ok
check "2.0.0 lies outside the pin: no prompt" no_box policy-pin
check "the client still 1.0.0" installed_version_is 1.0.0
check "and started" launches_are 1
check "the service, told the pin, offered nothing" \
  run_log_says "update query: flag 0, latest version 1.0.0, 0 package(s) to fetch"
harness_wine reg delete 'HKLM\Software\Policies\MarlowBridge' /f >/dev/null 2>&1

echo "== staged rollouts: one place per installation, across runs and service restarts"
# The catalogue of the release 2.0.0 with the rollout given.
rollout_catalogue() {
  cat <<JSON
{"notice": "", "releases": [
  {"version": "2.0.0", "rollout": $1,
   "packages": {"1.0.0": ["$harness_client_pkg", "$harness_data_pkg"],
                "1.101": ["$harness_client_pkg", "$harness_data_pkg"]},
   "default": []}]}
JSON
}
# The same, served by a service started afresh.
rollout_release() {
  rollout_catalogue "$1" >"$harness_dir/release/catalogue.json"
  harness_start_service
}
# The place that the service's last update query carried.
served_bucket() { grep -o 'bucket [0-9]*$' "$harness_dir/service.log.part" | tail -n 1 | cut -d' ' -f2; }
# A percentage that reaches the places below PLACE.
percent_below() { python3 -c "import sys; print(int(sys.argv[1]) / 10)" "$1"; }
harness_install_client v1
rollout_release '{"percent": 0}'
harness_run_updater rollout-none ok
bucket=$(tr -d '\r\n' <"$harness_install_dir/autoupdate.rollout")
check "a place is drawn, kept and sent" test "$(served_bucket)" = "$bucket"
check "0 %: nothing offered" no_box rollout-none
rollout_release "{\"percent\": $(percent_below "$bucket")}"
harness_run_updater rollout-below ok
check "after a service restart, the same place" test "$(served_bucket)" = "$bucket"
check "a percentage just short of it: nothing offered" no_box rollout-below
check "the client still 1.0.0" installed_version_is 1.0.0
rollout_release "{\"percent\": $(percent_below $((bucket + 1)))}"
harness_run_updater rollout-reached ok
check "raised to reach it: offered and installed" installed_version_is 2.0.0
check "the service's log names the release and the place" \
  grep -q "offered 2.0.0 bucket $bucket\$" "$harness_dir/service.log.part"
rollout_release '{"percent": 100, "halted": true}'
harness_run_updater rollout-halted ok
check "halted: the installation keeps 2.0.0, nothing fetched" \
  run_log_says "update query: flag 0, latest version 2.0.0, 0 package(s) to fetch"
check "and no box" no_box rollout-halted
harness_install_client v1
harness_run_updater rollout-halted-new ok
check "halted: a new installation is not offered it" installed_version_is 1.0.0
harness_wine reg add 'HKLM\Software\Policies\MarlowBridge\Update' /v RolloutBucket /t REG_DWORD \
  /d 999 /f >/dev/null 2>&1
kept=$(cat "$harness_install_dir/autoupdate.rollout")
harness_run_updater rollout-policy ok
check "the policy's place is sent" test "$(served_bucket)" = 999
check "and the kept one stays" test "$(cat "$harness_install_dir/autoupdate.rollout")" = "$kept"
harness_wine reg delete 'HKLM\Software\Policies\MarlowBridge' /f >/dev/null 2>&1
harness_release
harness_start_service

echo "== the service takes a new catalogue without a restart, and refuses a bad one"
harness_install_client v1
rollout_release '{"percent": 0}'
reloads() { grep -c " catalogue " "$harness_dir/service.log.part"; }
# Writes the catalogue with ROLLOUT, beside it first so that the service
# never reads half of it, and waits for the service's word on it. With
# "hup" the file keeps its time (and, here, its size), so that only SIGHUP
# tells the service.
replace_catalogue() {
  local before catalogue=$harness_dir/release/catalogue.json
  before=$(reloads)
  rollout_catalogue "$1" >"$catalogue.next"
  CATALOGUE=$catalogue.next harness_sign_catalogue
  [[ -z "${2:-}" ]] || touch -r "$catalogue" "$catalogue.next"
  mv "$catalogue.next" "$catalogue"
  [[ -z "${2:-}" ]] || kill -HUP "$harness_service_pid"
  for _ in $(seq 100); do (($(reloads) > before)) && return 0; sleep 0.1; done
}
replace_catalogue '{"percent": 150}'
check "a changed file with a bad percentage is refused, naming it" grep -q \
  'catalogue refused, the one in force stays: .*rollout.percent must be a number from 0 to 100' \
  "$harness_dir/service.log.part"
harness_run_updater reload-refused ok
check "the one in force still answers: nothing offered" no_box reload-refused
check "the client still 1.0.0" installed_version_is 1.0.0
replace_catalogue '{"percent": 100}' hup
check "a good catalogue, with SIGHUP, is taken" bash -c \
  "grep ' catalogue ' '$harness_dir/service.log.part' | tail -n 1 | grep -q 'catalogue reloaded$'"
harness_run_updater reload-taken ok
check "and its release installed" installed_version_is 2.0.0
harness_release
harness_start_service

echo "== outcome reports reach the service's store, after the client has started"
harness_release
harness_start_service
harness_install_client v1
harness_run_updater report ok
check "the client is 2.0.0" installed_version_is 2.0.0
check "the report was sent after the client started" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    awk '/client started/ { started = NR } /report: 2 package outcome\(s\) sent/ { sent = NR }
         END { exit !(started && sent > started) }'"
check "the store holds both packages, installed, from 1.0.0 to 2.0.0" bash -c "
  python3 -c 'import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    \"SELECT r.from_version, r.to_version, o.package, o.outcome, o.reason\"
    \" FROM outcomes o JOIN reports r ON o.report = r.id ORDER BY o.package\").fetchall()
sys.exit(rows != [(\"1.0.0\", \"2.0.0\", sys.argv[2], \"installed\", \"\"),
                  (\"1.0.0\", \"2.0.0\", sys.argv[3], \"installed\", \"\")])' \
    '$harness_dir/release/outcomes.sqlite' '$harness_client_pkg' '$harness_data_pkg'"
check "status in the terminal counts them" bash -c "
  '$harness_tools/autoupdate-service' status --catalogue '$harness_dir/release/catalogue.json' |
    grep -A1 -x 'release 2.0.0: 100 %' | grep -qx '  offers 1, installs 2 (delta fallbacks 0), cancels 0, reverts 0'"
printf 'vendor-status-token\n' >"$harness_dir/status-token"
harness_start_service --status-token-file "$harness_dir/status-token"
status_code() {  # AUTHORIZATION...
  curl -s -o "$harness_dir/status.json" -w '%{http_code}' --cacert "$harness_dir/pki/ca.pem" \
    "$@" "https://127.0.0.1:$harness_port/status"
}
check "GET /status without the token: 401" test "$(status_code)" = 401
check "with another token: 401" test "$(status_code -H 'Authorization: Bearer guess')" = 401
check "with the token: the same counts as JSON" bash -c "
  [[ \$(curl -s -o '$harness_dir/status.json' -w '%{http_code}' --cacert '$harness_dir/pki/ca.pem' \
       -H 'Authorization: Bearer vendor-status-token' 'https://127.0.0.1:$harness_port/status') == 200 ]] &&
    python3 -c 'import json, sys
release = json.load(open(sys.argv[1]))[\"releases\"][0]
sys.exit(not (release[\"version\"] == \"2.0.0\" and release[\"installs\"] == 2))' '$harness_dir/status.json'"
harness_start_service --fault "/client_api/v1/report=delay:60"
harness_install_client v1
report_start=$(date +%s)
harness_run_updater report-hangs ok
report_took=$(($(date +%s) - report_start))
check "a report address that never answers: the update still installs" installed_version_is 2.0.0
check "and the client started" launches_are 1
check "the run gave the report up within seconds ($report_took s)" test "$report_took" -lt 30
check "and says so, after the client" bash -c "
  '$harness_tools/autoupdate-inspect' '$harness_install_dir' '$harness_token_key' |
    awk '/client started/ { started = NR } /report: not sent, timed out/ { gave_up = NR }
         END { exit !(started && gave_up > started) }'"

echo "== two instances of the service share one PostgreSQL store"
bash "$harness_root/scripts/postgres.sh" start "$harness_dir/postgres" >/dev/null
postgres=$(cat "$harness_dir/postgres/conninfo")
harness_release
harness_start_service --postgres "$postgres"
second_port=$(harness_free_port 0)
"$harness_tools/autoupdate-service" --cert "$harness_dir/pki/server.pem" \
  --key "$harness_dir/pki/server.key" --catalogue "$harness_dir/release/catalogue.json" \
  --packages "$harness_dir/release/packages" --credentials "$harness_dir/credentials.txt" \
  $(harness_signing_options) --port "$second_port" \
  --postgres "$postgres" --status-token-file "$harness_dir/status-token" \
  >"$harness_dir/second-service.log" 2>&1 &
second_service=$!
harness_pids+=($second_service)
for _ in $(seq 50); do grep -q listening "$harness_dir/second-service.log" && break; sleep 0.1; done
harness_install_client v1
harness_run_updater report-postgres ok
check "the client is 2.0.0" installed_version_is 2.0.0
check "the first instance took the report" \
  grep -q "POST /client_api/v1/report 200 .* report 0 from 1.0.0 to 2.0.0, 2 package(s)" \
  "$harness_dir/service.log.part"
check "the second instance's status counts it" bash -c "
  curl -sf --cacert '$harness_dir/pki/ca.pem' -H 'Authorization: Bearer vendor-status-token' \
    'https://127.0.0.1:$second_port/status' |
    python3 -c 'import json, sys
release = json.load(sys.stdin)[\"releases\"][0]
sys.exit(not (release[\"version\"] == \"2.0.0\" and release[\"installs\"] == 2))'"
check "status in the terminal reads the same store" bash -c "
  '$harness_tools/autoupdate-service' status --catalogue '$harness_dir/release/catalogue.json' \
    --postgres '$postgres' |
    grep -A1 -x 'release 2.0.0: 100 %' | grep -qx '  offers 1, installs 2 (delta fallbacks 0), cancels 0, reverts 0'"
check "nothing went to a SQLite file" test ! -e "$harness_dir/release/outcomes.sqlite"
kill "$second_service" 2>/dev/null
harness_stop_service
bash "$harness_root/scripts/postgres.sh" stop "$harness_dir/postgres"
harness_start_service

echo "== a release whose package fails on the clients halts by itself"
harness_damaged_release
damaged_client=$(grep -o 'client_[0-9a-f]*\.zip' "$harness_dir/release/catalogue.json" | head -n 1)
cat >"$harness_dir/release/catalogue.json" <<JSON
{"notice": "", "releases": [
  {"version": "2.0.0",
   "rollout": {"percent": 100, "halt_when": {"failed_percent": 0, "min_reports": 1,
                                             "by_network": false}},
   "packages": {"1.0.0": ["$damaged_client", "$harness_data_pkg"]}, "default": []}]}
JSON
harness_start_service
harness_install_client v1
harness_run_updater halt-failing ok
check "the damaged package's failure was reported" run_log_says "report: 2 package outcome(s) sent"
check "the service halted the release by itself, and said why" grep -q \
  "release 2.0.0 halted by itself: 1 of 1 installations report a failed package" \
  "$harness_dir/service.log.part"
harness_install_client v1
harness_run_updater halt-after ok
check "a new installation is offered nothing: no prompt" no_box halt-after
check "the client still 1.0.0" installed_version_is 1.0.0
harness_release
harness_start_service

echo "== a release halted by hand from the terminal, then resumed"
override() {  # COMMAND: halt or resume, then waits until the service took it
  local before
  before=$(grep -c "rollout override taken" "$harness_dir/service.log.part")
  "$harness_tools/autoupdate-service" "$1" 2.0.0 --catalogue "$harness_dir/release/catalogue.json" \
    --by e2e >"$harness_dir/override-$1.txt"
  for _ in $(seq 100); do
    (( $(grep -c "rollout override taken" "$harness_dir/service.log.part") > before )) && return 0
    sleep 0.1
  done
  return 1
}
check "the running service takes a halt from the terminal" override halt
check "  ... and says who gave it" grep -q "rollout override taken: release 2.0.0 now halted, by e2e" \
  "$harness_dir/service.log.part"
harness_install_client v1
harness_run_updater halted-by-hand ok
check "an updater is then offered nothing" no_box halted-by-hand
check "  ... the client still 1.0.0" installed_version_is 1.0.0
check "status says halted by hand" bash -c "
  '$harness_tools/autoupdate-service' status --catalogue '$harness_dir/release/catalogue.json' |
    grep -q '^release 2.0.0: halted by hand at 100 %, by e2e at '"
check "a resume from the terminal is taken too" override resume
harness_install_client v1
harness_run_updater resumed-by-hand ok
check "  ... and the release installs again" installed_version_is 2.0.0

echo "== Simplified and Traditional Chinese"
for locale in zh_CN zh_TW; do
  harness_install_client v1
  LANG=$locale.UTF-8 LC_ALL=$locale.UTF-8 harness_run_updater "prompt-$locale" cancel
done
check "zh_CN: Cancel reads 取消并退出" box_says prompt-zh_CN "button 2: 取消并退出"
check "zh_CN: prompt in Simplified Chinese" box_says prompt-zh_CN "当前版本 : 1.0.0"
check "zh_TW: Cancel reads 取消並退出" box_says prompt-zh_TW "button 2: 取消並退出"
check "zh_TW: prompt in Traditional Chinese" box_says prompt-zh_TW "當前版本 : 1.0.0"

harness_stop_service

echo "== the README's shipping path, as written"
ship=$harness_dir/shipping
rm -rf "$ship"
mkdir -p "$ship/client" "$ship/client-next"
cp "$harness_root/build/native/tests/programs/testclient/v2/MarlowBridge.exe" "$ship/client/"
printf 'read me, 2.0.0\n' >"$ship/client/old-readme.txt"
# The next release: the executable with bytes of its own at the end, a new
# file, and the old one dropped.
cp "$ship/client/MarlowBridge.exe" "$ship/client-next/"
printf 'built for 2.0.1' >>"$ship/client-next/MarlowBridge.exe"
printf 'read me, 2.0.1\n' >"$ship/client-next/readme.txt"
awk '/^## Shipping it/ { section = 1 } section && /^```bash/ { block = 1; next }
     block && /^```/ { exit } block' "$harness_root/README.md" >"$ship/path.sh"
ship_install="$ship/wine/drive_c/users/$(whoami)/AppData/Roaming/MarlowBridge_KvRendalmoorEditionDeskA64"
ship_port=$(harness_free_port 0)
cdn_port=$(harness_free_port 0)
while [[ $cdn_port == "$ship_port" ]]; do cdn_port=$(harness_free_port 0); done
# The second run asks whether to upgrade: answered once the delta exists,
# when the first run is over.
(for _ in $(seq 1200); do [[ -s "$ship/next-delta" ]] && break; sleep 0.5; done
 for _ in $(seq 60); do
   WINEPREFIX="$ship/wine" WINEDLLOVERRIDES="mscoree,mshtml=" \
     wine "$harness_tools/boxdriver.exe" 2 ok >>"$ship/boxes.txt" 2>/dev/null && break
 done) &
answerer=$!
check "the shipping path runs as written" bash -c "cd '$harness_root' &&
  SHIP='$ship' PORT=$ship_port CDN_PORT=$cdn_port bash -e '$ship/path.sh' >'$ship/output.txt' 2>&1"
kill "$answerer" 2>/dev/null
wait "$answerer" 2>/dev/null
check "nginx served the shipped package" grep -q 'GET /update/client_[0-9a-f]*.zip HTTP/1.1" 200' \
  "$ship/nginx/access.log"
check "it installed the client and recorded it" bash -c "
  grep -qx 'installed version: 2.0.0' '$ship/output.txt' &&
    grep -q '^recorded package: client' '$ship/output.txt'"
check "the client got a token that decrypts with the shipped key" bash -c "
  for _ in \$(seq 100); do [[ -s '$ship_install/MarlowBridge.log' ]] && break; sleep 0.1; done
  '$harness_tools/autoupdate-inspect' '$ship_install' \$(cat '$ship/token-key') |
    grep -q 'edition: KvRendalmoorEditionDeskA64'"
check "the upgrade to 2.0.1 was asked for and accepted" grep -q "latest Version : 2.0.1" "$ship/boxes.txt"
delta_served_by_nginx() {
  grep -qF "GET /update/$(cat "$ship/next-delta") HTTP/1.1\" 200" "$ship/nginx/access.log" &&
    ! grep -qF "GET /update/$(cat "$ship/next-package") " "$ship/nginx/access.log"
}
next_release_installed() {
  cmp -s "$ship/client-next/MarlowBridge.exe" "$ship_install/MarlowBridge.exe" &&
    cmp -s "$ship/client-next/readme.txt" "$ship_install/readme.txt" &&
    [[ ! -e "$ship_install/old-readme.txt" ]] &&
    grep -qi "MD5=$(cut -c8-39 "$ship/next-package")" "$ship_install/update.ini"
}
check "nginx served the delta, not the next full package" delta_served_by_nginx
check "the status after rolling 2.0.2 out to 50 %" grep -qx "release 2.0.2: 50 %" "$ship/output.txt"
check "the status after its halt" grep -qx "release 2.0.2: halted at 50 %" "$ship/output.txt"
check "2.0.1's counts: the installation that took it" bash -c "
  grep -A1 -x 'release 2.0.1: 100 %' '$ship/output.txt' | tail -n 1 |
    grep -q 'installs 1 (delta fallbacks 0)'"
check "the delta made the next release byte for byte, recorded as its full package" \
  next_release_installed
check "the release exe ships stripped, its debug information beside it" bash -c "
  ! x86_64-w64-mingw32-objdump -h '$ship/build/bin/autoupdate.exe' | grep -q debug_info &&
    x86_64-w64-mingw32-objdump -h '$ship/build/bin/autoupdate.exe.debug' | grep -q debug_info"
check "the release build made no test programs" bash -c "[ ! -e '$ship/build/bin/boxdriver.exe' ] &&
  [ ! -e '$ship/build/tests/programs/testclient' ]"
check "the shipped exe's Authenticode signature verifies against the test root" bash -c "
  osslsigncode verify -CAfile '$ship/codesign.pem' -in '$ship/build/bin/autoupdate.exe' \
    >'$ship/verify.txt' 2>&1"
# Configured only, each in a folder of its own: what a release build refuses
# or warns about.
configure_release() {  # NAME SETTINGS...: configures, its output in NAME.txt
  local name=$1
  shift
  cmake --preset windows-release -S "$harness_root" -B "$ship/configure-$name" \
    -DAUTOUPDATE_SERVICE_URL=https://updates.example.net -DAUTOUPDATE_WEB_ORIGIN=https://www.example.net \
    -DAUTOUPDATE_TOKEN_KEY=$harness_token_key "$@" >"$ship/configure-$name.txt" 2>&1
}
refuses_without_trust() {
  ! configure_release no-trust && grep -q 'must be told which roots' "$ship/configure-no-trust.txt"
}
warns_unsigned() {
  configure_release unsigned -DAUTOUPDATE_SYSTEM_TRUST_ONLY=ON &&
    grep -q 'will be UNSIGNED' "$ship/configure-unsigned.txt"
}
check "a release build told no roots to trust stops, saying why" refuses_without_trust
check "a release build without a certificate says that the exe is unsigned" warns_unsigned
WINEPREFIX="$ship/wine" wineserver -k 2>/dev/null

source "$harness_root/scripts/lib/e2e-attacks.sh"
source "$harness_root/scripts/lib/e2e-first-start.sh"
source "$harness_root/scripts/lib/e2e-background-fetch.sh"

echo
echo "screenshots and service log: $harness_dir"
echo "e2e: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
