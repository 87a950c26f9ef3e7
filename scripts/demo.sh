#!/usr/bin/env bash
# The README's demo: a real update of the test client from 1.0.0 to 2.0.0,
# in two packages, by the real autoupdate.exe under Wine against the
# reference update service on 127.0.0.1. Run again, it finds nothing to fetch
# and starts the client. Everything it makes lies in build/demo.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
demo=$root/build/demo
port=${AUTOUPDATE_DEMO_PORT:-8443}
# The launch-token key of the demo build; a deployment chooses its own.
token_key=d3e0a5b6c7f8091a2b3c4d5e6f708192
appkey=demo-app

say() { printf '\n== %s\n' "$*"; }

say "installing and building what the demo needs"
bash scripts/install-packages.sh
deps=$(bash cmake/build-windows-deps.sh)
cmake --preset native >/dev/null
cmake --build --preset native --target autoupdate-service autoupdate-credentials \
  autoupdate-package autoupdate-inspect testclient_windows_variants boxdriver
tools=$root/build/native/bin

mkdir -p "$demo"
[[ -f "$demo/pki/ca.pem" ]] || bash scripts/make-test-certs.sh "$demo/pki"
cmake -S . -B "$demo/windows" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_DEPS_PREFIX="$deps" \
  -DAUTOUPDATE_TOKEN_KEY=$token_key -DAUTOUPDATE_CA_FILE="$demo/pki/ca.pem" \
  -DAUTOUPDATE_SERVICE_URL="https://127.0.0.1:$port" >/dev/null
cmake --build "$demo/windows" --target autoupdate

say "preparing the demo release: test client 1.0.0 -> 2.0.0 in two packages"
rm -rf "$demo/release" "$demo/app" "$demo/screenshots"
mkdir -p "$demo/release/packages" "$demo/release/client" "$demo/release/data/docs" \
  "$demo/app" "$demo/screenshots"
cp "$root/build/native/tools/testclient/v2/MarlowBridge.exe" "$demo/release/client/"
printf 'MarlowBridge 2.0.0 release notes\n' >"$demo/release/data/docs/release-notes.txt"
client_pkg=$("$tools/autoupdate-package" --name client --input "$demo/release/client" \
  --output-dir "$demo/release/packages")
data_pkg=$("$tools/autoupdate-package" --name data --input "$demo/release/data" \
  --output-dir "$demo/release/packages")
cat >"$demo/release/catalogue.json" <<JSON
{"latest_version": "2.0.0", "notice": "",
 "packages": {"1.0.0": ["$client_pkg", "$data_pkg"], "1.101": ["$client_pkg", "$data_pkg"]},
 "default": []}
JSON
printf 'demo-signing-secret\n' >"$demo/release/secret.txt"
printf '%s demo-signing-secret\n' "$appkey" >"$demo/release/credentials.txt"
cp "$demo/windows/bin/autoupdate.exe" "$demo/app/"
"$tools/autoupdate-credentials" --appkey "$appkey" --secret-file "$demo/release/secret.txt" \
  --output "$demo/app/autoupdate.ini"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$demo/wineprefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

say "starting the reference update service on https://127.0.0.1:$port"
"$tools/autoupdate-service" --cert "$demo/pki/server.pem" --key "$demo/pki/server.key" \
  --catalogue "$demo/release/catalogue.json" --packages "$demo/release/packages" \
  --credentials "$demo/release/credentials.txt" --port "$port" >"$demo/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q listening "$demo/service.log" && break; sleep 0.1; done
grep -q listening "$demo/service.log" || { cat "$demo/service.log"; exit 1; }

# The user's display when there is one, else a virtual one.
if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
  display=:$((90 + RANDOM % 9))
  Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

prefix=$demo/wineprefix
wine() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
wine cmd /c exit >/dev/null 2>&1 || true
install_dir="$prefix/drive_c/users/$(whoami)/AppData/Roaming/MarlowBridge_KvRendalmoorEditionDeskA64"
rm -rf "$install_dir"
mkdir -p "$install_dir"
cp "$root/build/native/tools/testclient/v1/MarlowBridge.exe" "$install_dir/"

run_updater() {  # NAME: runs autoupdate.exe, answers its boxes with OK, takes screenshots
  local name=$1
  wine "$demo/app/autoupdate.exe" &
  local updater=$!
  sleep 2
  import -window root "$demo/screenshots/$name-1.png" 2>/dev/null || true
  while kill -0 "$updater" 2>/dev/null; do
    if wine "$root/build/native/bin/boxdriver.exe" 3 none >"$demo/box.txt" 2>/dev/null; then
      sed 's/^/  box: /' "$demo/box.txt"
      import -window root "$demo/screenshots/$name-box.png" 2>/dev/null || true
      wine "$root/build/native/bin/boxdriver.exe" 3 ok >/dev/null 2>&1 || true
      sleep 1
      import -window root "$demo/screenshots/$name-after-box.png" 2>/dev/null || true
    fi
  done
  wait "$updater" || true
}

say "first run: the client 1.0.0 is installed, the service offers 2.0.0"
run_updater first
"$tools/autoupdate-inspect" "$install_dir" "$token_key"

say "second run: nothing to fetch, the client is started"
run_updater second
"$tools/autoupdate-inspect" "$install_dir" "$token_key"

say "done"
echo "service log:  $demo/service.log"
echo "screenshots:  $demo/screenshots"
