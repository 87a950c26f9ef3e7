# The first start proves the release: the real autoupdate.exe, built to
# watch the client's first start, under Wine. A release whose client crashes
# at start is put back on that machine, is not installed there again, and
# halts its rollout once enough machines report it. Sourced by e2e.sh after
# its other sections; uses its check and run_log_says.

first_start_seconds=8
echo "== the first start watched (AUTOUPDATE_FIRST_START_SECONDS=$first_start_seconds)"
harness_build_updater watching -DAUTOUPDATE_FIRST_START_SECONDS=$first_start_seconds
harness_app=watching
v1_client=$harness_root/build/native/tests/programs/testclient/v1/MarlowBridge.exe

# A release of VERSION whose client is the test client VARIANT, offered to
# every installed version; with RULE, its rollout halts by it.
first_start_release() {  # VERSION VARIANT [RULE]
  local version=$1 variant=$2 rule=${3:-}
  local release=$harness_dir/release
  rm -rf "$release"
  mkdir -p "$release/packages" "$release/client"
  cp "$harness_root/build/native/tests/programs/testclient/$variant/MarlowBridge.exe" \
    "$release/client/"
  local package
  package=$("$harness_tools/autoupdate-package" --name client --input "$release/client" \
    --output-dir "$release/packages" --sign-key "$harness_package_key")
  local rollout='{"percent": 100}'
  [[ -z $rule ]] || rollout="{\"percent\": 100, \"halt_when\": $rule}"
  cat >"$release/catalogue.json" <<JSON
{"notice": "", "releases": [
  {"version": "$version", "rollout": $rollout,
   "packages": {"1.0.0": ["$package"]}, "default": ["$package"]}]}
JSON
  harness_start_service
}
client_is() { cmp -s "$harness_install_dir/MarlowBridge.exe" "$1"; }
status_says() {  # TEXT: a line of the service's status
  "$harness_tools/autoupdate-service" status --catalogue "$harness_dir/release/catalogue.json" \
    --store "$harness_dir/release/outcomes.sqlite" | grep -qF -- "$1"
}
no_work_folder() { ! compgen -G "$harness_install_dir/autoupdate.work*" >/dev/null; }
reported() {  # TEXT: in the service's log of the reports
  grep -qF -- "$1" "$harness_dir/service.log.part"
}

first_start_release 2.0.0 v2-crash '{"failed_percent": 50, "min_reports": 2, "by_network": false}'
harness_install_client v1
harness_run_updater first-start-crash ok
check "the crash was seen, with Wine's status for it" \
  run_log_says "first start: the client failed after"
check "  ... an access violation" run_log_says "status 0xC0000005 (an access violation)"
check "the release was put back" run_log_says "first start: the release 2.0.0 is put back, 1.0.0 is back"
check "the old client is back byte for byte" client_is "$v1_client"
check "the crashing client's file is kept" \
  grep -qx "written by the client that crashed" "$harness_install_dir/crashed.txt"
check "the record is the old one: none, as before" test ! -e "$harness_install_dir/update.ini"
check "nothing of the trial is left" no_work_folder
check "the crashing client, then the old one, were started" launches_are 2
check "the report came, after the verdict" reported "report 0 from 1.0.0 to 2.0.0"
check "  ... and said reverted: status counts the revert" status_says "reverts 1"
check "one machine does not halt the rollout yet" bash -c "! grep -q 'halted by itself' '$harness_dir/service.log.part'"
check "autoupdate-inspect names the reverted release" bash -c \
  "'$harness_tools/autoupdate-inspect' '$harness_install_dir' $harness_token_key | grep -q 'reverted: 2.0.0, its first start failed (status 0xC0000005'"

harness_run_updater first-start-again ok
check "offered again, the reverted release is not installed" \
  run_log_says "the release 2.0.0 was put back on this machine after its first start failed"
check "  ... no prompt for it" no_box first-start-again
check "  ... the old client stays, and is started" bash -c "cmp -s '$harness_install_dir/MarlowBridge.exe' '$v1_client' && [[ \$(wc -l <'$harness_install_dir/MarlowBridge.log') -eq 3 ]]"

# A second machine: its own installation id.
cp -r "$harness_install_dir" "$harness_dir/first-machine"
harness_install_client v1
harness_run_updater first-start-second-machine ok
check "a second machine puts it back too" run_log_says "first start: the release 2.0.0 is put back"
check "two machines halt the rollout, and the log says why" reported \
  "release 2.0.0 halted by itself: 2 of 2 installations report a failed package or a failed first start"
check "status counts both reverts" status_says "reverts 2"

# The first machine again, offered a newer release whose client starts.
rm -rf "$harness_install_dir" && cp -r "$harness_dir/first-machine" "$harness_install_dir"
first_start_release 2.1.0 v2
harness_run_updater first-start-newer ok
check "a newer release is installed" client_is "$harness_root/build/native/tests/programs/testclient/v2/MarlowBridge.exe"
check "  ... its clean exit is no crash, and it is kept" \
  run_log_says "not a crash; the release is kept"
check "  ... its backup is gone" no_work_folder

first_start_release 2.0.0 v2-linger
harness_install_client v1
harness_run_updater first-start-outlives ok
check "a client still running when the watch ends keeps the release" \
  run_log_says "first start: the client still runs after"
check "  ... its backup is gone" no_work_folder
check "  ... the report says installed" reported "report 0 from 1.0.0 to 2.0.0"
touch "$harness_install_dir/linger.end"
WINEPREFIX="$harness_prefix" wineserver -w 2>/dev/null || true

# The updater killed while it watches: the next run keeps the release.
harness_install_client v1
rm -f "$harness_install_dir/linger.end"
harness_wine "$harness_dir/watching/autoupdate.exe" &
killed=$!
# The prompt is answered; once the client runs, the updater watches it.
for _ in $(seq 300); do
  grep -q "its first start watched" "$harness_install_dir/autoupdate.log" 2>/dev/null && break
  harness_wine "$harness_tools/boxdriver.exe" 1 ok >/dev/null 2>&1 || true
done
# What the updater holds while it watches (Wine's own mappings aside).
watcher=$(pgrep -f "^/.*watching/autoupdate.exe$" | head -n 1)
echo "  the updater while it watches: $(grep -E 'RssAnon|VmRSS' "/proc/$watcher/status" 2>/dev/null |
  tr -s ' \t' ' ' | tr '\n' ' ')"
harness_wine taskkill /f /im autoupdate.exe >/dev/null 2>&1 || true
wait "$killed" 2>/dev/null || true
check "the updater was killed while it watched" bash -c "! grep -q 'first start: the client' '$harness_install_dir/autoupdate.log'"
check "  ... which left the release on trial" bash -c "grep -qx proving '$harness_install_dir'/autoupdate.work*/journal"
touch "$harness_install_dir/linger.end"
WINEPREFIX="$harness_prefix" wineserver -w 2>/dev/null || true
harness_run_updater first-start-after-kill ok
check "the next run keeps the release and drops the backup" bash -c \
  "grep -q 'recovery: an interrupted install had committed' '$harness_install_dir/autoupdate.log' && ! compgen -G '$harness_install_dir/autoupdate.work*'"
check "  ... the client is still the new one" \
  client_is "$harness_root/build/native/tests/programs/testclient/v2-linger/MarlowBridge.exe"
touch "$harness_install_dir/linger.end"
WINEPREFIX="$harness_prefix" wineserver -w 2>/dev/null || true

first_start_release 2.0.0 v2-crash
harness_install_client
harness_run_updater first-start-first-install ok
check "a first installation that crashes has nothing to go back to" \
  run_log_says "a first installation has no release to go back to; its files stay"
check "  ... its files stay" \
  client_is "$harness_root/build/native/tests/programs/testclient/v2-crash/MarlowBridge.exe"

harness_app=
harness_release
harness_start_service
