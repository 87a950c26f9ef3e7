#!/usr/bin/env bash
# The README's demo: a real update of the test client from 1.0.0 to 2.0.0,
# in two packages, by the real autoupdate.exe under Wine against the
# reference update service on 127.0.0.1. Run again, it finds nothing to fetch
# and starts the client. Everything it makes lies in build/demo.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"
# 8443, the service URL of a default build, unless it is taken.
port=${AUTOUPDATE_DEMO_PORT:-8443}

say() { printf '\n== %s\n' "$*"; }

say "installing and building what the demo needs"
harness_setup "$harness_root/build/demo" "$port"
rm -f "$harness_dir/service.log"

say "preparing the demo release: test client 1.0.0 -> 2.0.0 in two packages"
harness_release
harness_install_client v1

say "starting the reference update service on https://127.0.0.1:$harness_port"
harness_start_service

say "first run: the client 1.0.0 is installed, the service offers 2.0.0"
harness_run_updater first ok
sed 's/^/  box: /' "$harness_dir/boxes-first.txt"
"$harness_tools/autoupdate-inspect" "$harness_install_dir" "$harness_token_key"

say "second run: nothing to fetch, the client is started"
harness_run_updater second ok
"$harness_tools/autoupdate-inspect" "$harness_install_dir" "$harness_token_key"

harness_stop_service
say "done"
echo "service log:  $harness_dir/service.log"
echo "screenshots:  $harness_dir/screenshots"
