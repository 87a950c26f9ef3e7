# The harness shared by the demo and the end-to-end tests: builds
# autoupdate.exe for a local service, prepares a release, runs the reference
# service, and runs the updater under Wine answering its message boxes.
# Source it, then call harness_setup WORKDIR [PORT].

harness_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The launch-token key of these builds; a deployment chooses its own.
harness_token_key=d3e0a5b6c7f8091a2b3c4d5e6f708192
harness_appkey=demo-app
harness_pids=()

# PORT when it is free on 127.0.0.1, else a free one outside the range the
# system hands out to outgoing connections.
harness_free_port() {
  python3 - "${1:-0}" <<'PY'
import random, socket, sys

def free(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False

port = int(sys.argv[1])
while not (1024 <= port < 65536 and free(port)):
    port = random.randrange(20000, 32000)
print(port)
PY
}

harness_cleanup() {
  for pid in "${harness_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "${harness_prefix:-}" ]] && WINEPREFIX="$harness_prefix" wineserver -k 2>/dev/null || true
}

# Builds the tools and an autoupdate.exe that trusts WORKDIR's CA and asks
# https://127.0.0.1:PORT (PORT, or the port of WORKDIR's last run, when free;
# else a free one), and readies a display and a Wine prefix.
harness_setup() {
  harness_dir=$1
  local root=$harness_root
  mkdir -p "$harness_dir"
  harness_port=$(harness_free_port "${2:-$(cat "$harness_dir/port" 2>/dev/null || echo 0)}")
  echo "$harness_port" >"$harness_dir/port"
  bash "$root/scripts/install-packages.sh"
  harness_deps=$(bash "$root/cmake/build-windows-deps.sh")
  cmake --preset native -S "$root" >/dev/null
  cmake --build "$root/build/native" --target autoupdate-service autoupdate-credentials \
    autoupdate-package autoupdate-inspect testclient_windows_variants boxdriver scanner screenreader
  harness_tools=$root/build/native/bin
  [[ -f "$harness_dir/pki/ca.pem" ]] || bash "$root/scripts/make-test-certs.sh" "$harness_dir/pki"
  # The packages are signed; the updater holds the public key.
  harness_package_key=$harness_dir/package-key.pem
  if [[ ! -s "$harness_dir/package-key.pub" ]]; then
    "$harness_tools/autoupdate-package" --generate-key "$harness_package_key" \
      >"$harness_dir/package-key.pub"
  fi
  # The service signs its answers with an online key of its own, which the
  # offline package key lends the right to in a delegation.
  harness_online_key=$harness_dir/online-key.pem
  if [[ ! -s "$harness_dir/online-key.pub" ]]; then
    "$harness_tools/autoupdate-package" --generate-key "$harness_online_key" \
      >"$harness_dir/online-key.pub"
  fi
  harness_delegation=$harness_dir/delegation
  "$harness_tools/autoupdate-package" --delegate "$(cat "$harness_dir/online-key.pub")" \
    --expires "$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)" --sign-key "$harness_package_key" \
    --output "$harness_delegation"
  rm -rf "$harness_dir/screenshots"
  mkdir -p "$harness_dir/screenshots"
  printf 'demo-signing-secret\n' >"$harness_dir/secret.txt"
  printf '%s demo-signing-secret\n' "$harness_appkey" >"$harness_dir/credentials.txt"
  harness_build_updater app

  trap harness_cleanup EXIT
  if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
    # Xvfb takes a display number that is free and says which once it serves it.
    local displayfile=$harness_dir/display
    : >"$displayfile"
    Xvfb -displayfd 3 -screen 0 1280x800x24 3>"$displayfile" >/dev/null 2>&1 &
    harness_pids+=($!)
    for _ in $(seq 100); do [[ -s "$displayfile" ]] && break; sleep 0.1; done
    [[ -s "$displayfile" ]] || { echo "harness: Xvfb did not start" >&2; return 1; }
    export DISPLAY=:$(head -n 1 "$displayfile")
  fi
  harness_prefix=$harness_dir/wineprefix
  harness_wine cmd /c exit >/dev/null 2>&1 || true
  harness_install_dir="$harness_prefix/drive_c/users/$(whoami)/AppData/Roaming/MarlowBridge_KvRendalmoorEditionDeskA64"
}

harness_wine() { "$harness_root/scripts/wine-run.sh" "$harness_prefix" "$@"; }

# Builds autoupdate.exe for this service, with further deployment settings,
# into WORKDIR/NAME beside its autoupdate.ini (its build in
# WORKDIR/windows-NAME; the first one's in WORKDIR/windows).
harness_build_updater() {  # NAME [CMAKE-OPTIONS...]
  local name=$1 build=$harness_dir/windows
  shift
  [[ $name == app ]] || build=$harness_dir/windows-$name
  cmake -S "$harness_root" -B "$build" -G Ninja \
    --toolchain "$harness_root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_DEPS_PREFIX="$harness_deps" \
    -DAUTOUPDATE_TOKEN_KEY=$harness_token_key -DAUTOUPDATE_CA_FILE="$harness_dir/pki/ca.pem" \
    -DAUTOUPDATE_SERVICE_URL="https://127.0.0.1:$harness_port" \
    -DAUTOUPDATE_PACKAGE_PUBLIC_KEY="$(cat "$harness_dir/package-key.pub")" "$@" >/dev/null
  cmake --build "$build" --target autoupdate
  rm -rf "${harness_dir:?}/$name"
  mkdir -p "$harness_dir/$name"
  cp "$build/bin/autoupdate.exe" "$harness_dir/$name/"
  "$harness_tools/autoupdate-credentials" --appkey "$harness_appkey" \
    --secret-file "$harness_dir/secret.txt" --output "$harness_dir/$name/autoupdate.ini" >/dev/null
}

# A release of the test client 2.0.0 in two packages, client and data, in
# WORKDIR/release; with NOTICE, the service sends that notice instead. The
# data of 1.0.0 had docs/old-notes.txt, which 2.0.0 drops.
harness_release() {
  local notice=${1:-}
  local release=$harness_dir/release
  rm -rf "$release"
  mkdir -p "$release/packages" "$release/client" "$release/data/docs" "$release/data-1.0/docs"
  cp "$harness_root/build/native/tests/programs/testclient/v2/MarlowBridge.exe" "$release/client/"
  printf 'MarlowBridge 2.0.0 release notes\n' >"$release/data/docs/release-notes.txt"
  printf 'MarlowBridge 1.0.0 notes\n' >"$release/data-1.0/docs/old-notes.txt"
  harness_client_pkg=$("$harness_tools/autoupdate-package" --name client \
    --input "$release/client" --output-dir "$release/packages" --sign-key "$harness_package_key")
  harness_data_pkg=$("$harness_tools/autoupdate-package" --name data \
    --input "$release/data" --previous "$release/data-1.0" --output-dir "$release/packages" \
    --sign-key "$harness_package_key")
  cat >"$release/catalogue.json" <<JSON
{"latest_version": "2.0.0", "notice": "$notice",
 "packages": {"1.0.0": ["$harness_client_pkg", "$harness_data_pkg"],
              "1.101": ["$harness_client_pkg", "$harness_data_pkg"]},
 "default": []}
JSON
}

# The same release with delta packages from 1.0.0 as well: the client's
# executable as a patch against 1.0.0's, the data with the file 2.0.0
# dropped; the service sends them to updaters that apply deltas.
harness_delta_release() {
  local release=$harness_dir/release
  harness_release
  mkdir -p "$release/client-1.0"
  cp "$harness_root/build/native/tests/programs/testclient/v1/MarlowBridge.exe" "$release/client-1.0/"
  # The packager names the full packages beside the deltas on standard error.
  harness_client_delta=$("$harness_tools/autoupdate-package" --name client \
    --input "$release/client" --previous "$release/client-1.0" \
    --delta "$release/packages/$harness_client_pkg" --output-dir "$release/packages" \
    --sign-key "$harness_package_key" 2>>"$release/package.log")
  harness_data_delta=$("$harness_tools/autoupdate-package" --name data \
    --input "$release/data" --previous "$release/data-1.0" \
    --delta "$release/packages/$harness_data_pkg" --output-dir "$release/packages" \
    --sign-key "$harness_package_key" 2>>"$release/package.log")
  cat >"$release/catalogue.json" <<JSON
{"latest_version": "2.0.0", "notice": "",
 "packages": {"1.0.0": ["$harness_client_pkg", "$harness_data_pkg"],
              "1.101": ["$harness_client_pkg", "$harness_data_pkg"]},
 "default": [],
 "deltas": {"1.0.0": ["$harness_client_delta", "$harness_data_delta"]}}
JSON
}

# A release whose client package is damaged inside (the CRC of one entry is
# wrong) while its name carries the MD5 of the file as it is and it is
# signed, so that only the install can refuse it.
harness_damaged_release() {
  local release=$harness_dir/release
  harness_release
  local damaged
  damaged=$(python3 - "$release/packages" "$harness_root/build/native/tests/programs/testclient/v2/MarlowBridge.exe" <<'PY'
import hashlib, io, os, sys, zipfile
folder, client = sys.argv[1], sys.argv[2]
buffer = io.BytesIO()
with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
    archive.write(client, "MarlowBridge.exe")
    archive.writestr("lib.dll", b"library " * 100)
data = bytearray(buffer.getvalue())
central = data.rfind(b"PK\x01\x02")  # the last entry's central record
data[central + 16] ^= 0xFF               # its CRC
name = "client_" + hashlib.md5(data).hexdigest() + ".zip"
open(os.path.join(folder, name), "wb").write(data)
print(name)
PY
)
  openssl pkeyutl -sign -inkey "$harness_package_key" -rawin -in "$release/packages/$damaged" \
    -out "$release/packages/$damaged.sig"
  sed -i "s/$harness_client_pkg/$damaged/g" "$release/catalogue.json"
}

# Signs every release of WORKDIR's catalogue as the vendor does, each with a
# sequence higher than any before, valid for EXPIRES (a date(1) offset,
# "+30 days" by default); further arguments go to the packager (--host URL).
# CATALOGUE names another catalogue file to sign. The sequences keep their
# number of digits, so that a catalogue signed anew keeps its size.
harness_sign_catalogue() {
  local expires=${1:-+30 days}
  shift || true
  local sequence=$(( $(cat "$harness_dir/sequence" 2>/dev/null || echo 100000) + 10 ))
  echo "$sequence" >"$harness_dir/sequence"
  python3 "$harness_root/scripts/lib/sign-catalogue.py" "$harness_tools/autoupdate-package" \
    "${CATALOGUE:-$harness_dir/release/catalogue.json}" "$harness_dir/release/packages" \
    "$harness_package_key" "$sequence" "$(date -u -d "$expires" +%Y-%m-%dT%H:%M:%SZ)" "$@"
}

# The options by which the service signs its answers.
harness_signing_options() {
  echo --answer-key "$harness_online_key" --delegation "$harness_delegation" \
    --package-public-key "$(cat "$harness_dir/package-key.pub")"
}

# Starts the reference service on the port with extra options (faults). The
# catalogue is signed first, unless harness_keep_manifests is set (a test
# that signed it its own way).
harness_start_service() {
  harness_stop_service
  [[ -n "${harness_keep_manifests:-}" ]] || harness_sign_catalogue
  : >"$harness_dir/service.log.part"
  "$harness_tools/autoupdate-service" --cert "$harness_dir/pki/server.pem" \
    --key "$harness_dir/pki/server.key" --catalogue "$harness_dir/release/catalogue.json" \
    --packages "$harness_dir/release/packages" --credentials "$harness_dir/credentials.txt" \
    $(harness_signing_options) \
    --port "$harness_port" "$@" >>"$harness_dir/service.log.part" 2>&1 &
  harness_service_pid=$!
  harness_pids+=($harness_service_pid)
  for _ in $(seq 50); do grep -q listening "$harness_dir/service.log.part" && break; sleep 0.1; done
  grep -q listening "$harness_dir/service.log.part" || { cat "$harness_dir/service.log.part"; return 1; }
}

# Waits until the service has answered a request whose log line holds TEXT.
harness_wait_for_request() {
  for _ in $(seq 300); do
    grep -qF -- "$1" "$harness_dir/service.log.part" && return 0
    sleep 0.1
  done
  echo "harness: no request '$1' came" >&2
  return 1
}

harness_stop_service() {
  if [[ -n "${harness_service_pid:-}" ]]; then
    kill "$harness_service_pid" 2>/dev/null || true
    wait "$harness_service_pid" 2>/dev/null || true
    cat "$harness_dir/service.log.part" >>"$harness_dir/service.log" 2>/dev/null || true
    harness_service_pid=
  fi
}

# The install directory as a run finds it: empty, or with the client VARIANT.
harness_install_client() {
  rm -rf "$harness_install_dir"
  mkdir -p "$harness_install_dir"
  if [[ -n "${1:-}" ]]; then
    cp "$harness_root/build/native/tests/programs/testclient/$1/MarlowBridge.exe" "$harness_install_dir/"
  fi
}

# Starts the stand-in for a scanner on FOLDER (default: the install
# directory): it holds each new or changed file for HOLD milliseconds, and
# logs what it held in WORKDIR/scanner.log.
harness_start_scanner() {
  local hold=$1 folder=${2:-$harness_install_dir}
  rm -f "$harness_dir/scanner.log"
  harness_wine "$harness_tools/scanner.exe" "Z:${folder//\//\\}" \
    "Z:${harness_dir//\//\\}\\scanner.log" "$hold" &
  harness_scanner_pid=$!
  for _ in $(seq 100); do grep -q watching "$harness_dir/scanner.log" 2>/dev/null && break; sleep 0.1; done
}

harness_stop_scanner() {
  kill "$harness_scanner_pid" 2>/dev/null
  WINEPREFIX="$harness_prefix" wineserver -k 2>/dev/null
  wait "$harness_scanner_pid" 2>/dev/null
}

# Runs autoupdate.exe (environment from the caller, e.g. LANG) and answers
# every message box with ANSWER (ok or cancel), recording each box's text and
# buttons in WORKDIR/boxes-NAME.txt and screenshots in WORKDIR/screenshots.
# Sets harness_exit to the updater's exit code. The exe is WORKDIR/app's, or
# that of harness_app (see harness_build_updater).
harness_run_updater() {
  local name=$1 answer=${2:-ok}
  local boxes=$harness_dir/boxes-$name.txt
  : >"$boxes"
  harness_wine "$harness_dir/${harness_app:-app}/autoupdate.exe" &
  local updater=$!
  if harness_wine "$harness_tools/boxdriver.exe" 10 window ShowStartWnd >/dev/null 2>&1; then
    import -window root "$harness_dir/screenshots/$name-start.png" 2>/dev/null || true
  fi
  local shots=0
  while kill -0 "$updater" 2>/dev/null; do
    if harness_wine "$harness_tools/boxdriver.exe" 2 none >"$harness_dir/box.txt" 2>/dev/null; then
      cat "$harness_dir/box.txt" >>"$boxes"
      echo "--" >>"$boxes"
      import -window root "$harness_dir/screenshots/$name-box-$((++shots)).png" 2>/dev/null || true
      harness_wine "$harness_tools/boxdriver.exe" 2 "$answer" >/dev/null 2>&1 || true
    fi
  done
  harness_exit=0
  wait "$updater" || harness_exit=$?
  harness_last_run=$name
}

# What the last run of the updater left, for a check that failed: its exit
# status, the boxes it showed and the end of its log.
harness_explain() {
  [[ -n "${harness_last_run:-}" ]] || return 0
  echo "    the run '$harness_last_run' exited $harness_exit; its boxes:"
  sed 's/^/      /' "$harness_dir/boxes-$harness_last_run.txt" 2>/dev/null | head -n 12
  echo "    the end of its log:"
  tail -n 12 "$harness_install_dir/autoupdate.log" 2>/dev/null | sed 's/^/      /'
}

# Runs autoupdate.exe while the stand-in for a screen reader follows it (see
# tests/programs/screenreader): it answers the upgrade prompt, reads the windows,
# opens the service's holds in the folder GATES and, with "escape", presses
# Escape in the download window. Its report goes to WORKDIR/reader-NAME.txt;
# sets harness_exit and harness_reader_exit.
harness_run_read() {
  local name=$1 gates=$2
  shift 2
  local report=$harness_dir/reader-$name.txt
  : >"$report"
  harness_wine "$harness_tools/screenreader.exe" 120 "Z:${gates//\//\\}" "$@" >"$report" 2>&1 &
  local reader=$!
  # The reader listens before the first window comes.
  for _ in $(seq 300); do grep -q listening "$report" && break; sleep 0.1; done
  harness_wine "$harness_dir/app/autoupdate.exe" &
  local updater=$!
  harness_reader_exit=0
  wait "$reader" || harness_reader_exit=$?
  # A reader that gave up leaves the prompt unanswered: end the run.
  ((harness_reader_exit == 0)) || WINEPREFIX="$harness_prefix" wineserver -k 2>/dev/null
  harness_exit=0
  wait "$updater" || harness_exit=$?
  harness_last_run=$name
}

# The number of times the client was started (lines of its log).
harness_launches() {
  if [[ -f "$harness_install_dir/MarlowBridge.log" ]]; then
    wc -l <"$harness_install_dir/MarlowBridge.log"
  else
    echo 0
  fi
}

# Serves WORKDIR/release/packages under https://127.0.0.1:PORT/update/ with
# nginx, as an ordinary static host or CDN would; sets harness_nginx_port and
# harness_nginx_dir (its logs: access.log there).
harness_start_nginx() {
  harness_stop_nginx
  harness_nginx_port=$(harness_free_port 0)
  # A folder of its own for what nginx writes (logs, temporary files).
  harness_nginx_dir=$(mktemp -d "$harness_dir/nginx.XXXXXX")
  local prefix=$harness_nginx_dir
  bash "$harness_root/scripts/nginx-static-host.sh" "$prefix" "$harness_nginx_port" \
    "$harness_dir/pki/server.pem" "$harness_dir/pki/server.key" \
    "$harness_dir/release/packages" >"$prefix/nginx.conf"
  /usr/sbin/nginx -c "$prefix/nginx.conf" -p "$prefix" &
  harness_nginx_pid=$!
  harness_pids+=($harness_nginx_pid)
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$harness_nginx_port") 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$prefix/error.log" >&2
  return 1
}

harness_stop_nginx() {
  if [[ -n "${harness_nginx_pid:-}" ]]; then
    kill "$harness_nginx_pid" 2>/dev/null || true
    wait "$harness_nginx_pid" 2>/dev/null || true
    harness_nginx_pid=
  fi
}
