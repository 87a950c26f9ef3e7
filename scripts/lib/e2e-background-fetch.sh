# Releases fetched in the background while the client runs: the real
# autoupdate.exe built with AUTOUPDATE_BACKGROUND_FETCH=ON, under Wine,
# against the reference service with signed releases. Sourced by e2e.sh
# after its other sections; uses its check, run_log_says, no_box,
# launches_are, installed_version_is, override and set_policy.

echo "== releases fetched in the background (AUTOUPDATE_BACKGROUND_FETCH=ON)"
harness_build_updater background -DAUTOUPDATE_BACKGROUND_FETCH=ON
harness_app=background
stage_dir=$harness_install_dir.stage

# The install directory with the client 1.0.0, and no stage beside it.
background_fresh_install() {
  rm -rf "$stage_dir"
  harness_install_client v1
}
staged_whole() {  # the stage holds the release's two packages, and nothing half
  [[ -s "$stage_dir/$(basename "$harness_client_pkg")" && -s "$stage_dir/$(basename "$harness_data_pkg")" ]] &&
    ! compgen -G "$stage_dir/*.part" >/dev/null
}
no_stage() { [[ ! -e $stage_dir ]]; }
package_gets() {  # the packages the service has served since it started
  grep -cE "GET /update/[a-z]+_[0-9a-f]+\.zip " "$harness_dir/service.log.part"
}
run_log_order() {  # FIRST SECOND: both in the run log, FIRST before SECOND
  local log=$harness_install_dir/autoupdate.log first second
  first=$(grep -nF -- "$1" "$log" | head -n 1 | cut -d: -f1)
  second=$(grep -nF -- "$2" "$log" | tail -n 1 | cut -d: -f1)
  [[ -n $first && -n $second && $first -lt $second ]]
}
nothing_left_in_install_dir() {
  ! compgen -G "$harness_install_dir/autoupdate.work*" >/dev/null &&
    ! compgen -G "$harness_install_dir/temp-*.zip" >/dev/null
}

harness_release
harness_start_service
background_fresh_install
harness_run_updater background-n ok
check "run N asks nothing and shows no window" no_box background-n
check "  ... starts the client 1.0.0 once" launches_are 1
check "  ... before anything is fetched" run_log_order "client started" "background fetch: package"
check "  ... then stages the release whole beside the install directory" staged_whole
# Wine has no background mode: the idle class is what it takes.
check "  ... at the lowest priority" run_log_says "background fetch: at the lowest CPU"
check "  ... and says what it fetched, from where, in how long" \
  run_log_says "SHA-256 matches its release, staged"
check "  ... nothing in the install directory changed" installed_version_is 1.0.0
check "  ... and nothing of it is left there" nothing_left_in_install_dir
gets_before=$(package_gets)
harness_run_updater background-n1 ok
check "run N+1 asks as always, and installs at once" box_says background-n1 "Upgrade?"
check "  ... from the stage" run_log_says "bytes from the stage, checked in"
check "  ... with no package request" test "$(package_gets)" -eq "$gets_before"
check "  ... the client is 2.0.0" installed_version_is 2.0.0
check "  ... and the stage is gone" no_stage

echo "== a staged release that is halted is deleted, not installed"
background_fresh_install
harness_run_updater background-halt-n ok
check "the release is staged" staged_whole
check "the service takes a halt" override halt
harness_run_updater background-halt-n1 ok
check "the next run is offered nothing: no prompt" no_box background-halt-n1
check "  ... deletes the stage" no_stage
check "  ... and says so" run_log_says "the staged release is no longer on offer; it is deleted, not installed"
check "  ... the client is still 1.0.0" installed_version_is 1.0.0
check "the service takes the resume" override resume

echo "== a background fetch killed halfway, and a second start while one runs"
# The packages come from a host at 10 kB/s, so that the fetch is long enough
# to be stopped by hand, while the service's own answers come at once.
relay_port=$(harness_free_port 0)
rm -f "$harness_dir/slow-relay.ready"
python3 "$harness_root/scripts/lib/cut-relay.py" "$relay_port" "$harness_port" 0 \
  "$harness_dir/slow-relay.ready" 10000 &
harness_pids+=($!)
for _ in $(seq 50); do [[ -e "$harness_dir/slow-relay.ready" ]] && break; sleep 0.1; done
harness_sign_catalogue "+30 days" --host "https://127.0.0.1:$relay_port/update/"
harness_keep_manifests=1 harness_start_service
client_part=$stage_dir/$(basename "$harness_client_pkg").part
part_bytes() { stat -c %s "$client_part" 2>/dev/null || echo 0; }
background_fresh_install
harness_wine "$harness_dir/background/autoupdate.exe" &
fetching=$!
for _ in $(seq 300); do (( $(part_bytes) > 0 )) && break; sleep 0.1; done
# Its client has logged its start and ended, so that the next start's is its own.
for _ in $(seq 100); do
  launches_are 1 && ! pgrep -f 'MarlowBridge\.exe' >/dev/null && break
  sleep 0.1
done
# A second start while the fetch runs: the user closed the client and
# opened it again.
harness_run_updater background-second-start ok
check "a second start while a fetch runs is not refused" no_box background-second-start
check "  ... leaves the fetch to finish" run_log_says "another run is fetching into"
check "  ... and starts the client at once" launches_are 2
harness_wine taskkill /f /im autoupdate.exe >/dev/null 2>&1 || true
wait "$fetching" 2>/dev/null || true
kept_bytes=$(part_bytes)
check "the updater was killed halfway through a package" bash -c \
  "(( $kept_bytes > 0 && $kept_bytes < $(stat -c %s "$harness_dir/release/packages/$(basename "$harness_client_pkg")") ))"
check "  ... leaving nothing in the install directory" nothing_left_in_install_dir
harness_run_updater background-resumed ok
check "the next run goes on from the bytes staged, with a Range request" \
  grep -qE "GET /update/$(basename "$harness_client_pkg") 206 " "$harness_dir/service.log.part"
check "  ... and stages the release whole" staged_whole
check "  ... without a prompt" no_box background-resumed
harness_run_updater background-resumed-n1 ok
check "  ... which the next start installs" installed_version_is 2.0.0
harness_start_service

echo "== never in the background on a metered connection, unless a policy allows it"
background_fresh_install
export AUTOUPDATE_TEST_CONNECTION_COST=metered
harness_run_updater background-metered ok
check "on a metered connection nothing is fetched in the background" \
  run_log_says "background fetch: not on this connection, which is metered"
check "  ... the release is offered at once instead" box_says background-metered "Upgrade?"
check "  ... and installed as without background fetches" installed_version_is 2.0.0
check "  ... leaving no stage" no_stage
background_fresh_install
set_policy BackgroundFetchOnMetered REG_DWORD 1
harness_run_updater background-metered-allowed ok
check "with the policy that allows it, a metered connection fetches in the background" staged_whole
check "  ... without a prompt" no_box background-metered-allowed
harness_wine reg delete "$policy_key" /v BackgroundFetchOnMetered /f >/dev/null 2>&1
background_fresh_install
set_policy MeteredForegroundLimitMB REG_DWORD 0
export AUTOUPDATE_TEST_CONNECTION_COST=roaming
harness_run_updater background-roaming-waits ok
check "roaming, with a foreground limit of 0 MiB, the release waits" \
  run_log_says "waits for a connection that is not metered (this one is roaming)"
check "  ... no prompt, nothing fetched, the client started" bash -c \
  "[[ ! -s '$harness_dir/boxes-background-roaming-waits.txt' ]] && [[ ! -e '$stage_dir' ]] && [[ \$(wc -l <'$harness_install_dir/MarlowBridge.log') -eq 1 ]]"
harness_wine reg delete "$policy_key" /v MeteredForegroundLimitMB /f >/dev/null 2>&1
unset AUTOUPDATE_TEST_CONNECTION_COST
rm -rf "$stage_dir"
harness_app=
