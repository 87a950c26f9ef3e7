#!/usr/bin/env bash
# Speed and memory, each measured side by side with its yardstick in one run,
# as the minimum and median of 3 runs: downloads against the curl command
# (and what the download window's progress reports cost the transfer),
# installs against `unzip -qo`, alone and followed by a sync as ours syncs (a
# package of 10,000 small files, one of the six largest binaries of this
# machine and one of a few hundred binaries of all sizes), peak memory, what
# the Windows build's flushes cost its install under Wine, the peak memory of
# packages of many nested archives against a plain install's (natively and
# under Wine), the real autoupdate.exe under Wine (time, peak memory and its
# private part) against plain libcurl fetching the same package in the same
# prefix, from the reference service and from a slow host (median of 5), a
# delta release against its full package (bytes, the native install, memory
# on a 200 MiB file, the whole run under Wine), and the everyday start with
# nothing to fetch (median of 5) against one HTTPS request and the client,
# and the reference service under load against nginx (scripts/bench-load.sh),
# and its outcome stores under reports (scripts/bench-store.sh).
# autoupdate.exe is built with a package key, and the service signs its
# answers and the releases, as a vendor ships them.
# Everything it makes lies in build/bench.
#
#   scripts/bench.sh
#   BENCH_BEFORE=COMMIT scripts/bench.sh   # the everyday start of COMMIT's
#                                          # autoupdate.exe too, in the same run
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"
root=$harness_root
bench=$root/build/bench
data=$bench/data
runs=3
start_runs=5
before=${BENCH_BEFORE:-}

say() { printf '== %s\n' "$*" >&2; }

say "building (Release)"
bash "$root/scripts/install-packages.sh" >&2
command -v unzip >/dev/null || { echo "bench: unzip is missing" >&2; exit 1; }
deps=$(bash "$root/cmake/build-windows-deps.sh")
mkdir -p "$bench" "$data"
port=$(harness_free_port "$(cat "$bench/port" 2>/dev/null || echo 0)")
echo "$port" >"$bench/port"
[[ -f "$bench/pki/ca.pem" ]] || bash "$root/scripts/make-test-certs.sh" "$bench/pki" >/dev/null
cmake -S "$root" -B "$bench/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
cmake --build "$bench/native" --target install-package-benchmark download-benchmark \
  autoupdate-service autoupdate-credentials autoupdate-package testclient_windows_variants \
  boxdriver >&2
# The vendor's keys: the package key, and the service's online key with
# the delegation to it.
keys=$bench/keys
mkdir -p "$keys"
[[ -s "$keys/package-key.pub" ]] ||
  "$bench/native/bin/autoupdate-package" --generate-key "$keys/package-key.pem" >"$keys/package-key.pub"
[[ -s "$keys/online-key.pub" ]] ||
  "$bench/native/bin/autoupdate-package" --generate-key "$keys/online-key.pem" >"$keys/online-key.pub"
"$bench/native/bin/autoupdate-package" --delegate "$(cat "$keys/online-key.pub")" \
  --expires "$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)" --sign-key "$keys/package-key.pem" \
  --output "$keys/delegation"
signing_options=(--package-public-key "$(cat "$keys/package-key.pub")"
                 --answer-key "$keys/online-key.pem" --delegation "$keys/delegation")
# Signs the packages of a catalogue's folder and its release, as a vendor does.
sign_release() {  # CATALOGUE PACKAGES
  local package
  for package in "$2"/*.zip; do
    openssl pkeyutl -sign -inkey "$keys/package-key.pem" -rawin -in "$package" -out "$package.sig"
  done
  python3 "$root/scripts/lib/sign-catalogue.py" "$bench/native/bin/autoupdate-package" "$1" "$2" \
    "$keys/package-key.pem" "$(date +%s)" "$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)"
}
# autoupdate.exe of the sources in SOURCE for the bench's service, with
# further deployment settings, built in build/bench/NAME.
windows_build() {  # SOURCE NAME TARGETS [CMAKE-OPTIONS...]
  local source=$1 name=$2 targets=$3
  shift 3
  cmake -S "$source" -B "$bench/$name" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_DEPS_PREFIX="$deps" \
    -DAUTOUPDATE_TOKEN_KEY=$harness_token_key -DAUTOUPDATE_CA_FILE="$bench/pki/ca.pem" \
    -DAUTOUPDATE_SERVICE_URL="https://127.0.0.1:$port" \
    -DAUTOUPDATE_PACKAGE_PUBLIC_KEY="$(cat "$keys/package-key.pub")" "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$bench/$name" --target $targets >&2
}
windows_build "$root" windows "autoupdate curl-fetch install-package-benchmark"
# The same updater, built to watch the client's first start after an install,
windows_build "$root" windows-watching autoupdate -DAUTOUPDATE_FIRST_START_SECONDS=10
# and built to fetch releases in the background.
windows_build "$root" windows-background autoupdate -DAUTOUPDATE_BACKGROUND_FETCH=ON
before_exe=
if [[ -n "$before" ]]; then
  say "building autoupdate.exe at $before"
  rm -rf "$bench/before-src" && mkdir -p "$bench/before-src"
  git -C "$root" archive "$before" | tar -x -C "$bench/before-src"
  windows_build "$bench/before-src" before-windows autoupdate
fi
bin=$bench/native/bin

say "making the data (once)"
python3 - "$data" "$bench/native/tests/programs/testclient/v2/MarlowBridge.exe" <<'PY' >&2
import io, os, random, sys, zipfile
data, client = sys.argv[1], sys.argv[2]
def once(name, make):
    path = os.path.join(data, name)
    if not os.path.exists(path):
        make(path + ".part")
        os.rename(path + ".part", path)
def random_bytes(rng, size):
    return rng.getrandbits(size * 8).to_bytes(size, "little")
def small_files(path):
    rng = random.Random(42)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for i in range(10000):
            z.writestr(f"folder{i % 100}/file{i}.bin", random_bytes(rng, 10240))
# The machine's binaries over 64 KiB, in name order.
def machine_binaries():
    files = []
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib/gcc/x86_64-linux-gnu/12"):
        for name in sorted(os.listdir(folder)):
            full = os.path.join(folder, name)
            if os.path.isfile(full) and not os.path.islink(full) and os.path.getsize(full) > 65536:
                files.append(full)
    return files
# Up to 325 of candidates, in their order, until 400 MiB are in.
def zip_binaries(path, candidates):
    chosen, total = [], 0
    for full in candidates:
        if len(chosen) >= 325 or total > 400 << 20:
            break
        chosen.append(full)
        total += os.path.getsize(full)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for full in chosen:
            z.write(full, "lib/" + full.strip("/").replace("/", "_"))
# The largest first: the cap is reached after a few very large files.
def binaries(path):
    zip_binaries(path, sorted(machine_binaries(), key=os.path.getsize, reverse=True))
# Every second binary in name order: a client's mix of sizes, a few large.
def many_binaries(path):
    zip_binaries(path, machine_binaries()[::2])
def stored(size_mib, with_client):
    def make(path):
        rng = random.Random(size_mib)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            if with_client:
                z.write(client, "MarlowBridge.exe")
            with z.open("data/blob.bin", "w", force_zip64=True) as blob:
                for _ in range(size_mib):
                    blob.write(random_bytes(rng, 1 << 20))
    return make
once("small-files.zip", small_files)
once("binaries.zip", binaries)
once("many-binaries.zip", many_binaries)
once("stored-256.zip", stored(256, False))
once("stored-1024.zip", stored(1024, False))
def served(path):
    rng = random.Random(7)
    with open(path, "wb") as out:
        for _ in range(512):
            out.write(random_bytes(rng, 1 << 20))
once("served.bin", served)
once("client-256.zip", stored(256, True))
# A release of the few hundred binaries, and the next one, which changes
# about 5 % of them: some rebuilt (bytes changed all through, a few runs
# shifted), some with bytes inserted in the middle, a few added (with the
# client, so that a run under Wine ends by starting it), a few removed.
def releases(path):
    rng = random.Random(5)
    old, new = os.path.join(path, "1"), os.path.join(path, "2")
    with zipfile.ZipFile(os.path.join(data, "many-binaries.zip")) as z:
        z.extractall(old)
        z.extractall(new)
    names = sorted(os.listdir(os.path.join(new, "lib")))
    picked = rng.sample(names, 14)
    for name in picked[:5]:
        full = os.path.join(new, "lib", name)
        body = bytearray(open(full, "rb").read())
        for at in range(4096, len(body), 65536):
            body[at:at + 16] = random_bytes(rng, 16)
        for _ in range(3):
            at = rng.randrange(len(body))
            body[at:at] = random_bytes(rng, 64)
        open(full, "wb").write(body)
    for name in picked[5:10]:
        full = os.path.join(new, "lib", name)
        body = open(full, "rb").read()
        open(full, "wb").write(body[:len(body) // 2] + random_bytes(rng, 4096) + body[len(body) // 2:])
    for name in picked[10:14]:
        os.remove(os.path.join(new, "lib", name))
    have = set(names)
    added = [f for f in machine_binaries()[1::2] if os.path.getsize(f) < 4 << 20][:3]
    for full in added:
        with open(full, "rb") as source:
            open(os.path.join(new, "lib", "added_" + os.path.basename(full)), "wb").write(source.read())
    with open(client, "rb") as source:
        open(os.path.join(new, "MarlowBridge.exe"), "wb").write(source.read())
# A 200 MiB file, and the same with 1 MiB inserted in the middle.
def big_file(path):
    rng = random.Random(200)
    os.makedirs(os.path.join(path, "1"))
    os.makedirs(os.path.join(path, "2"))
    body = random_bytes(rng, 200 << 20)
    open(os.path.join(path, "1", "big.bin"), "wb").write(body)
    middle = len(body) // 2
    open(os.path.join(path, "2", "big.bin"), "wb").write(body[:middle] + random_bytes(rng, 1 << 20) + body[middle:])
# Nested archives: 60 of four 1 MiB files each, and one of 64 MiB followed
# by 3,000 tiny ones; a few megabytes that unpack to far more.
def nested(path, inner_archives):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, files in inner_archives:
            inner = io.BytesIO()
            with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as n:
                for file_name, size in files:
                    n.writestr(file_name, bytes(size))
            z.writestr(name, inner.getvalue())
def nested_60(path):
    nested(path, [(f"n{i}.zip", [(f"n{i}/f{j}.bin", 1 << 20) for j in range(4)]) for i in range(60)])
def nested_mixed(path):
    nested(path, [("big.zip", [(f"big/f{j}.bin", 1 << 20) for j in range(64)])] +
                 [(f"t{i}.zip", [(f"tiny/t{i}.txt", 16)]) for i in range(3000)])
# One stored nested archive of SIZE MiB of random bytes, then 3,000 tiny
# ones: below, near and past the nested archives' memory budget.
def nested_stored(size):
    def make(path):
        rng = random.Random(size)
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, "w", zipfile.ZIP_STORED) as n:
            n.writestr("large/blob.bin", random_bytes(rng, (size << 20) - 4096))
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            z.writestr("large.zip", inner.getvalue())
            for i in range(3000):
                tiny = io.BytesIO()
                with zipfile.ZipFile(tiny, "w", zipfile.ZIP_STORED) as n:
                    n.writestr(f"tiny/t{i}.txt", bytes(16))
                z.writestr(f"t{i}.zip", tiny.getvalue())
    return make
once("nested-60.zip", nested_60)
once("nested-mixed.zip", nested_mixed)
for size in (15, 63, 100):
    once(f"nested-stored-{size}.zip", nested_stored(size))
once("releases", releases)
once("big-file", big_file)
PY
# The full package and the delta of each pair of releases, once.
delta_packages() {
  local name=$1 releases=$2
  [[ -f "$releases/packages.done" ]] && return 0
  rm -rf "$releases/full" "$releases/delta"
  "$bin/autoupdate-package" --name "$name" --input "$releases/2" --previous "$releases/1" \
    --output-dir "$releases/full" >/dev/null
  "$bin/autoupdate-package" --name "$name" --input "$releases/2" --previous "$releases/1" \
    --delta "$(ls "$releases"/full/*.zip)" --output-dir "$releases/delta" >/dev/null
  touch "$releases/packages.done"
}
say "making the delta release's packages (once)"
delta_packages data "$data/releases"
delta_packages big "$data/big-file"
full_pkg=$(ls "$data"/releases/full/*.zip)
delta_pkg=$(ls "$data"/releases/delta/*.zip)
big_delta_pkg=$(ls "$data"/big-file/delta/*.zip)
echo "delta-bytes $(stat -c %s "$delta_pkg") $(stat -c %s "$full_pkg") $(stat -c %s "$big_delta_pkg")" \
  >"$bench/delta-bytes"

results=$bench/results.txt
: >"$results"
# Runs COMMAND and adds "NAME SECONDS PEAK_KB" to the results.
measure() {
  local name=$1 out
  shift
  out=$(mktemp)
  if ! /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>"$out.err"; then
    echo "bench: $name failed: $*" >&2
    cat "$out.err" >&2
    exit 1
  fi
  echo "$name $(tail -n 1 "$out")" >>"$results"
  rm -f "$out" "$out.err"
}

say "starting the reference service"
release=$bench/release
rm -rf "$release"
mkdir -p "$release/packages"
cp "$data/served.bin" "$release/packages/served.bin"
client_pkg=client_$(md5sum "$data/client-256.zip" | cut -c1-32).zip
cp "$data/client-256.zip" "$release/packages/$client_pkg"
cat >"$release/catalogue.json" <<JSON
{"latest_version": "2.0.0", "notice": "", "packages": {"1.101": ["$client_pkg"]}, "default": []}
JSON
printf 'bench-app bench-secret\n' >"$release/credentials.txt"
printf 'bench-secret\n' >"$release/secret.txt"
sign_release "$release/catalogue.json" "$release/packages"
# The service on the port the updater is built for, serving FOLDER's
# catalogue.json and packages, its log appended to LOG.
serve_release() {  # FOLDER LOG
  kill "${service:-}" 2>/dev/null || true
  wait "${service:-}" 2>/dev/null || true
  local lines
  lines=$(wc -l <"$2" 2>/dev/null || echo 0)
  "$bin/autoupdate-service" --cert "$bench/pki/server.pem" --key "$bench/pki/server.key" \
    --catalogue "$1/catalogue.json" --packages "$1/packages" \
    --credentials "$release/credentials.txt" --port "$port" "${signing_options[@]}" \
    >>"$2" 2>&1 &
  service=$!
  for _ in $(seq 100); do tail -n +"$((lines + 1))" "$2" | grep -q listening && break; sleep 0.1; done
}
: >"$bench/service.log"
serve_release "$release" "$bench/service.log"
trap 'kill $service 2>/dev/null || true; WINEPREFIX=$bench/wine wineserver -k 2>/dev/null || true' EXIT
url=https://127.0.0.1:$port/update/served.bin

for run in $(seq $runs); do
  say "run $run of $runs: download, 512 MiB"
  measure download "$bench/native/download-benchmark" "$url" "$bench/download.out" "$bench/pki/ca.pem"
  measure download-curl curl -sS --cacert "$bench/pki/ca.pem" -o "$bench/download.out" "$url"
  "$bench/native/download-benchmark" "$url" "$bench/download.out" "$bench/pki/ca.pem" --window-reports |
    awk '/^reports:/ { print "reports", $2, $4, $7 }' >>"$results"
  for package in small-files binaries many-binaries; do
    say "run $run of $runs: install, $package"
    rm -rf "$bench/out" && mkdir -p "$bench/out" && sync
    measure "install-$package" "$bench/native/install-package-benchmark" "$data/$package.zip" "$bench/out"
    rm -rf "$bench/out" && mkdir -p "$bench/out" && sync
    measure "install-$package-unzip" unzip -qo "$data/$package.zip" -d "$bench/out"
    # Ours syncs its files before it commits them; unzip's are durable once synced.
    rm -rf "$bench/out" && mkdir -p "$bench/out" && sync
    measure "install-$package-unzip-sync" \
      sh -c 'unzip -qo "$1" -d "$2" && sync -f "$2"' unzip-sync "$data/$package.zip" "$bench/out"
  done
done
for size in 256 1024; do
  say "memory: installing a $size MiB package"
  rm -rf "$bench/out" && mkdir -p "$bench/out"
  measure "memory-$size" "$bench/native/install-package-benchmark" "$data/stored-$size.zip" "$bench/out"
done
for package in nested-60 nested-mixed nested-stored-15 nested-stored-63 nested-stored-100; do
  say "memory: installing $package"
  rm -rf "$bench/out" && mkdir -p "$bench/out"
  measure "memory-$package" "$bench/native/install-package-benchmark" "$data/$package.zip" "$bench/out"
done
# The release before, where a delta goes, copied afresh, not timed.
fresh_release_1() {
  rm -rf "$bench/out" && cp -r "$data/releases/1" "$bench/out" && sync
}
for run in $(seq $runs); do
  say "run $run of $runs: install the delta release, natively: the delta, then the full package"
  fresh_release_1
  measure install-delta "$bench/native/install-package-benchmark" --over "$delta_pkg" "$bench/out"
  fresh_release_1
  measure install-delta-full "$bench/native/install-package-benchmark" --over "$full_pkg" "$bench/out"
done
say "memory: a delta of a 200 MiB file"
rm -rf "$bench/out" && cp -r "$data/big-file/1" "$bench/out" && sync
"$bench/native/install-package-benchmark" --over --private-peak "$big_delta_pkg" \
  "$bench/out" | awk '/^private peak:/ { print "memory-delta-private", $3 }' >>"$results"
rm -rf "$bench/out" && cp -r "$data/big-file/1" "$bench/out" && sync
measure memory-delta "$bench/native/install-package-benchmark" --over "$big_delta_pkg" "$bench/out"
cat "$bench/delta-bytes" >>"$results"
rm -rf "$bench/out" "$bench/download.out"

say "under Wine: autoupdate.exe against plain libcurl, 256 MiB"
prefix=$bench/wine
app=$bench/app
mkdir -p "$app"
cp "$bench/windows/bin/autoupdate.exe" "$bench/windows/bin/curl-fetch.exe" "$app/"
cp "$bench/windows-watching/bin/autoupdate.exe" "$app/autoupdate-watching.exe"
cp "$bench/windows-background/bin/autoupdate.exe" "$app/autoupdate-background.exe"
# Beside the other, for the same autoupdate.ini.
if [[ -n "$before" ]]; then
  before_exe=$app/autoupdate-before.exe
  cp "$bench/before-windows/bin/autoupdate.exe" "$before_exe"
fi
cp "$bench/pki/ca.pem" "$app/ca.pem"
"$bin/autoupdate-credentials" --appkey bench-app --secret-file "$release/secret.txt" \
  --output "$app/autoupdate.ini" >/dev/null
install_dir="$prefix/drive_c/users/$(whoami)/AppData/Roaming/MarlowBridge_KvRendalmoorEditionDeskA64"
wine_run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
if [[ -z "${DISPLAY:-}" ]] || ! xdpyinfo >/dev/null 2>&1; then
  displayfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 3>"$displayfile" >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $service $xvfb 2>/dev/null || true; WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [[ -s "$displayfile" ]] && break; sleep 0.1; done
  export DISPLAY=:$(head -n 1 "$displayfile")
fi
package_url=https://127.0.0.1:$port/update/$client_pkg
clock_url=https://127.0.0.1:$port/client_api/v1/ts
# One run to make the prefix and warm it, not counted.
wine_run "$app/curl-fetch.exe" "$package_url" 'C:\fetched.bin' 'Z:'"${app//\//\\}"'\ca.pem' || true
# Xvfb has no window manager, and Wine waits 2 s for one each time a window
# is hidden; a desktop has one. Wine is told to manage the windows itself.
wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null
# The Windows build's install of the 10,000 files, with its flushes and
# without them: the program's own clock, so that Wine's start is not counted.
wine_install() {
  local name=$1
  shift
  rm -rf "$prefix/drive_c/bench-out"
  sync
  wine_run "$bench/windows/install-package-benchmark.exe" "$@" \
    'Z:'"${data//\//\\}"'\small-files.zip' 'C:\bench-out' |
    awk -v name="$name" '/^InstallPackage: ok in/ { print name, $4 }' >>"$results"
}
for run in $(seq $runs); do
  say "run $run of $runs: the Windows build installing 10,000 files, with and without flushes"
  wine_install wine-install
  wine_install wine-install-no-flush --no-flush
done
for package in nested-60 nested-mixed nested-stored-15 nested-stored-63 nested-stored-100 small-files; do
  say "peak memory under Wine: the Windows build installing $package"
  rm -rf "$prefix/drive_c/bench-out"
  /usr/bin/time -f "%M" -o "$bench/wine-install-peak" "$root/scripts/wine-run.sh" "$prefix" \
    "$bench/windows/install-package-benchmark.exe" 'Z:'"${data//\//\\}"'\'"$package.zip" \
    'C:\bench-out' >/dev/null
  echo "wine-memory-$package $(tail -n 1 "$bench/wine-install-peak")" >>"$results"
done
rm -rf "$prefix/drive_c/bench-out"
for run in $(seq $runs); do
  say "run $run of $runs: autoupdate.exe, then plain libcurl"
  rm -rf "$install_dir"
  : >"$bench/service.log.run"
  lines=$(wc -l <"$bench/service.log")
  start=$(date +%s.%N)
  # Its peak resident size too: Wine's loader becomes the program's
  # process. Its private part (without Wine's mapped DLLs) is sampled.
  python3 "$root/scripts/lib/private-peak.py" autoupdate.exe "$bench/wine-private" \
    /usr/bin/time -f "%M" -o "$bench/wine-peak" "$root/scripts/wine-run.sh" "$prefix" "$app/autoupdate.exe"
  echo "wine-peak $(tail -n 1 "$bench/wine-peak")" >>"$results"
  echo "wine-private $(cat "$bench/wine-private")" >>"$results"
  for _ in $(seq 300); do [[ -s "$install_dir/MarlowBridge.log" ]] && break; sleep 0.05; done
  started=$(python3 -c "import os,sys; print(os.path.getmtime(sys.argv[1]))" "$install_dir/MarlowBridge.log")
  tail -n +"$((lines + 1))" "$bench/service.log" >"$bench/service.log.run"
  echo "wine $start $started $(python3 - "$bench/service.log.run" "$start" <<'PY'
import datetime, re, sys
log, start = sys.argv[1], float(sys.argv[2])
day = datetime.datetime.fromtimestamp(start).date()
def at(clock):
    t = datetime.datetime.combine(day, datetime.datetime.strptime(clock, "%H:%M:%S.%f").time())
    return t.timestamp()
clock = update = package = took = None
for line in open(log):
    m = re.match(r"(\S+) \S+ (\S+) (\S+) \d+ \d+ \".*\" ([\d.]+)s", line)
    if not m:
        continue
    if m.group(3) == "/client_api/v1/ts":
        clock = at(m.group(1))
    elif m.group(3).startswith("/update/"):
        package, took = at(m.group(1)), float(m.group(4))
print(clock, package, took)
PY
)" >>"$results"
  fetch_start=$(date +%s.%N)
  wine_run "$app/curl-fetch.exe" "$package_url" 'C:\fetched.bin' 'Z:'"${app//\//\\}"'\ca.pem'
  echo "wine-curl $(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$fetch_start" "$(date +%s.%N)")" >>"$results"
done

# The everyday start: the client is current, nothing to fetch. Its floor is
# a process making one HTTPS request with the updater's trust (libcurl, the
# system's roots and the CA file), followed by the client started alone.
say "under Wine: the everyday start, $start_runs runs"
alone=$bench/client-alone
rm -rf "$alone" && mkdir -p "$alone"
cp "$install_dir/MarlowBridge.exe" "$alone/"
# The time from START until LOG, the client's log, has LINES lines.
started_after() {
  local start=$1 log=$2 lines=$3
  for _ in $(seq 300); do
    [[ -f "$log" && $(wc -l <"$log") -ge $lines ]] && break
    sleep 0.01
  done
  python3 -c "import os, sys; print(os.path.getmtime(sys.argv[2]) - float(sys.argv[1]))" "$start" "$log"
}
everyday_start() {  # NAME EXE
  local lines start
  lines=$(($(wc -l <"$install_dir/MarlowBridge.log") + 1))
  start=$(date +%s.%N)
  wine_run "$2"
  echo "$1 $(started_after "$start" "$install_dir/MarlowBridge.log" "$lines")" >>"$results"
}
for run in $(seq $start_runs); do
  everyday_start start-ours "$app/autoupdate.exe"
  everyday_start start-watching "$app/autoupdate-watching.exe"
  [[ -n "$before_exe" ]] && everyday_start start-before "$before_exe"
  rm -f "$alone/MarlowBridge.log"
  start=$(date +%s.%N)
  wine_run "$app/curl-fetch.exe" "$clock_url" 'C:\clock.txt' 'Z:'"${app//\//\\}"'\ca.pem'
  wine_run "$alone/MarlowBridge.exe"
  echo "start-floor $(started_after "$start" "$alone/MarlowBridge.log" 1)" >>"$results"
done

# Releases fetched in the background (AUTOUPDATE_BACKGROUND_FETCH=ON), with
# the client 1.0.0 installed and the 256 MiB release on offer to it: run N
# starts the client at once and stages the release (the fetch timed by its
# log); run N+1 installs it from the stage, its prompt answered at once by
# the message-box driver; run N again, its private peak sampled. Then, on two
# cores, a client that spins for three seconds at its start, alone and
# while its release is fetched in the background.
say "under Wine: the release fetched in the background, $runs runs"
background=$bench/background-release
rm -rf "$background" && mkdir -p "$background"
cp -al "$release/packages" "$background/packages"
rm -f "$background"/packages/*.manifest
printf '{"latest_version": "2.0.0", "notice": "", "packages": {}, "default": ["%s"]}\n' \
  "$client_pkg" >"$background/catalogue.json"
sign_release "$background/catalogue.json" "$background/packages"
serve_release "$background" "$bench/service.log"
clients=$bench/native/tests/programs/testclient
background_install() {  # VARIANT: the client 1.0.0 installed, nothing staged
  rm -rf "$install_dir" "$install_dir.stage" && mkdir -p "$install_dir"
  cp "$clients/$1/MarlowBridge.exe" "$install_dir/" && sync
}
staged_in() {  # the seconds the last run's background fetch took, by its log
  grep -o "package(s) staged in [0-9.]* s" "$install_dir/autoupdate.log" | tail -n 1 | awk '{ print $4 }'
}
for run in $(seq $runs); do
  say "run $run of $runs: run N stages the release, run N+1 installs it"
  background_install v1
  start=$(date +%s.%N)
  wine_run "$app/autoupdate-background.exe"
  echo "background-start $(started_after "$start" "$install_dir/MarlowBridge.log" 1)" >>"$results"
  echo "background-fetch $(staged_in)" >>"$results"
  wine_run "$bench/native/bin/boxdriver.exe" 20 ok >/dev/null 2>&1 &
  driver=$!
  start=$(date +%s.%N)
  wine_run "$app/autoupdate-background.exe"
  wait "$driver" || true
  grep -q "bytes from the stage" "$install_dir/autoupdate.log" ||
    { echo "bench: run N+1 did not install from the stage" >&2; exit 1; }
  echo "background-install $(started_after "$start" "$install_dir/MarlowBridge.log" 2)" >>"$results"
  # Run N again for its memory alone: the sampler slows the start down.
  background_install v1
  python3 "$root/scripts/lib/private-peak.py" autoupdate-background.exe "$bench/background-private" \
    "$root/scripts/wine-run.sh" "$prefix" "$app/autoupdate-background.exe"
  echo "background-private $(cat "$bench/background-private")" >>"$results"
done
# The client's pace, pinned with Wine's server to two cores.
busy_alone=$bench/busy-alone
rm -rf "$busy_alone" && mkdir -p "$busy_alone"
cp "$clients/v1-busy/MarlowBridge.exe" "$busy_alone/"
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
taskset -c 0,1 "$root/scripts/wine-run.sh" "$prefix" "$app/curl-fetch.exe" "$clock_url" \
  'C:\clock.txt' 'Z:'"${app//\//\\}"'\ca.pem'
for run in $(seq $runs); do
  say "run $run of $runs: the client's pace, alone and during a background fetch, on two cores"
  rm -f "$busy_alone/busy.txt"
  taskset -c 0,1 "$root/scripts/wine-run.sh" "$prefix" "$busy_alone/MarlowBridge.exe"
  background_install v1-busy
  taskset -c 0,1 "$root/scripts/wine-run.sh" "$prefix" "$app/autoupdate-background.exe"
  for _ in $(seq 100); do [[ -s "$install_dir/busy.txt" ]] && break; sleep 0.1; done
  echo "background-busy $(cat "$install_dir/busy.txt") $(cat "$busy_alone/busy.txt") $(staged_in)" >>"$results"
done
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
rm -rf "$install_dir.stage"

# A host slower than the reference service, named as the release's only
# host: Python's own HTTPS server, on the last core alone. The download
# phase of autoupdate.exe against libcurl fetching the same file from it,
# both as the host timed them, each run in the other order; the client on
# the other cores, then pinned to two of them (Wine's server with it).
host_core=$(($(nproc) - 1))
slow=$bench/slow-host
rm -rf "$slow" && mkdir -p "$slow"
cp -al "$release/packages" "$slow/packages"
cp "$release/catalogue.json" "$slow/"
slow_port=$(harness_free_port 0)
python3 "$root/scripts/lib/sign-catalogue.py" "$bin/autoupdate-package" "$slow/catalogue.json" \
  "$slow/packages" "$keys/package-key.pem" "$(date +%s)" \
  "$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)" --host "https://127.0.0.1:$slow_port/"
taskset -c "$host_core" python3 "$root/scripts/lib/timed-https-host.py" "$slow_port" \
  "$slow/packages" "$bench/pki/server.pem" "$bench/pki/server.key" >"$slow/host.log" 2>&1 &
slow_host=$!
for _ in $(seq 100); do grep -q listening "$slow/host.log" && break; sleep 0.1; done
serve_release "$slow" "$bench/service.log"
slow_took() { grep "GET /$client_pkg " "$slow/host.log" | tail -n 1 | awk '{ print $NF }'; }
slow_updater() {  # CORES EXE
  rm -rf "$install_dir" && sync
  taskset -c "$1" "$root/scripts/wine-run.sh" "$prefix" "$2"
  slow_took
}
slow_curl() {  # CORES
  rm -f "$prefix/drive_c/fetched.bin" && sync
  taskset -c "$1" "$root/scripts/wine-run.sh" "$prefix" "$app/curl-fetch.exe" \
    "https://127.0.0.1:$slow_port/$client_pkg" 'C:\fetched.bin' 'Z:'"${app//\//\\}"'\ca.pem'
  slow_took
}
for layout in all two; do
  ((host_core >= 2)) || break
  cores=0-$((host_core - 1))
  [[ $layout == two ]] && cores=0,1
  # Wine's server runs where the first process of the prefix started.
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  taskset -c "$cores" "$root/scripts/wine-run.sh" "$prefix" "$app/curl-fetch.exe" "$clock_url" \
    'C:\clock.txt' 'Z:'"${app//\//\\}"'\ca.pem'
  for run in $(seq 5); do
    say "run $run of 5: a slow host, the client on cores $cores"
    if ((run % 2)); then
      ours=$(slow_updater "$cores" "$app/autoupdate.exe")
      curl=$(slow_curl "$cores")
    else
      curl=$(slow_curl "$cores")
      ours=$(slow_updater "$cores" "$app/autoupdate.exe")
    fi
    echo "slow-$layout $ours $curl" >>"$results"
    if [[ -n "$before_exe" ]]; then
      echo "slow-before-$layout $(slow_updater "$cores" "$before_exe")" >>"$results"
    fi
  done
done
kill "$slow_host" 2>/dev/null || true
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

say "under Wine: the delta release, as a delta and as its full package"
kill "$service" 2>/dev/null || true
wait "$service" 2>/dev/null || true
delta_release=$bench/delta-release
rm -rf "$delta_release"
mkdir -p "$delta_release/packages"
cp "$full_pkg" "$delta_pkg" "$delta_release/packages/"
# An install of the release before without the client: a first
# installation, which nobody is asked about.
serve_delta_release() {  # DELTAS: "with" or "without"
  local deltas=
  [[ $1 == with ]] && deltas=", \"deltas\": {\"1.101\": [\"$(basename "$delta_pkg")\"]}"
  printf '{"latest_version": "2.0.0", "notice": "", "packages": {"1.101": ["%s"]}, "default": []%s}\n' \
    "$(basename "$full_pkg")" "$deltas" >"$delta_release/catalogue.json"
  sign_release "$delta_release/catalogue.json" "$delta_release/packages"
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  : >"$bench/delta-service.log"
  "$bin/autoupdate-service" --cert "$bench/pki/server.pem" --key "$bench/pki/server.key" \
    --catalogue "$delta_release/catalogue.json" --packages "$delta_release/packages" \
    --credentials "$release/credentials.txt" --port "$port" "${signing_options[@]}" \
    >"$bench/delta-service.log" 2>&1 &
  service=$!
  for _ in $(seq 100); do grep -q listening "$bench/delta-service.log" && break; sleep 0.1; done
}
# The delta release installed by EXE, from start to client started.
delta_run() {  # NAME EXE
  rm -rf "$install_dir" && mkdir -p "$(dirname "$install_dir")"
  cp -r "$data/releases/1" "$install_dir" && sync
  start=$(date +%s.%N)
  wine_run "$2"
  for _ in $(seq 600); do [[ -s "$install_dir/MarlowBridge.log" ]] && break; sleep 0.05; done
  started=$(python3 -c "import os,sys; print(os.path.getmtime(sys.argv[1]))" "$install_dir/MarlowBridge.log")
  echo "$1 $(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$started")" >>"$results"
}
for run in $(seq $runs); do
  for mode in with without; do
    say "run $run of $runs: autoupdate.exe under Wine, the release $mode its delta"
    serve_delta_release "$mode"
    delta_run "wine-delta-$mode" "$app/autoupdate.exe"
    if [[ $mode == with ]]; then
      delta_run wine-delta-watching "$app/autoupdate-watching.exe"
    fi
  done
done

kill "$service" 2>/dev/null || true
say "the reference service under load"
bash "$root/scripts/bench-load.sh" "$results"
say "the outcome stores under reports"
bash "$root/scripts/bench-store.sh" "$results"
python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, *values = line.split()
    rows.setdefault(name, []).append([float(v) for v in values])
def stat(name, index=0):
    values = sorted(v[index] for v in rows[name])
    return values[0], statistics.median(values)
def fmt(pair, unit="s"):
    return f"{pair[0]:.2f} / {pair[1]:.2f} {unit}"
print("| work | ours (min / median) | yardstick (min / median) | ratio (median) | goal |")
print("| --- | --- | --- | --- | --- |")
ours, curl = stat("download"), stat("download-curl")
print(f"| download 512 MiB, native | {fmt(ours)} | curl {fmt(curl)} | {curl[1] / ours[1]:.2f}x as fast | >= 0.95x |")
reports = rows["reports"]
share = sorted(r[1] / r[2] * 100 for r in reports)
calls = statistics.median(r[0] for r in reports)
print(f"| progress reports on the download thread, 512 MiB | {calls:.0f} reports | | {share[0]:.2f} / {statistics.median(share):.2f} % of the transfer | < 2 % |")
for package, label in (("small-files", "10,000 x 10 KiB files"), ("binaries", "the largest binaries"),
                       ("many-binaries", "a few hundred binaries of all sizes")):
    ours, unzip = stat(f"install-{package}"), stat(f"install-{package}-unzip")
    print(f"| install {label}, native | {fmt(ours)} | unzip {fmt(unzip)} | {unzip[1] / ours[1]:.2f}x as fast | >= 2.5x |")
    synced = stat(f"install-{package}-unzip-sync")
    print(f"| - the same, against unzip, then sync | | unzip + sync {fmt(synced)} | {synced[1] / ours[1]:.2f}x as fast | |")
for name, label in (("download", "download"), ("install-small-files", "install 10,000 files"),
                    ("install-binaries", "install the largest binaries"),
                    ("install-many-binaries", "install a few hundred binaries")):
    ours = stat(name, 1)
    yard = stat(name + ("-curl" if name == "download" else "-unzip"), 1)
    print(f"| peak memory, {label} | {ours[1] / 1024:.0f} MiB | {yard[1] / 1024:.0f} MiB | | |")
for size in ("256", "1024"):
    print(f"| peak memory installing a {size} MiB package | {stat('memory-' + size, 1)[1] / 1024:.0f} MiB | | | <= 40 MiB, flat |")
plain = stat("install-small-files", 1)[1] / 1024
for package, label in (("nested-60", "60 nested archives of 4 MiB"),
                       ("nested-mixed", "a 64 MiB nested archive and 3,000 tiny ones"),
                       ("nested-stored-15", "a stored 15 MiB nested archive and 3,000 tiny ones"),
                       ("nested-stored-63", "a stored 63 MiB nested archive and 3,000 tiny ones"),
                       ("nested-stored-100", "a stored 100 MiB nested archive and 3,000 tiny ones")):
    peak = stat(f"memory-{package}", 1)[1] / 1024
    print(f"| peak memory installing {label} | {peak:.0f} MiB | the 10,000 files {plain:.0f} MiB | {peak - plain:+.0f} MiB | <= +32 MiB |")
plain = stat("wine-memory-small-files")[1] / 1024
for package, label in (("nested-60", "60 nested archives of 4 MiB"),
                       ("nested-mixed", "a 64 MiB nested archive and 3,000 tiny ones"),
                       ("nested-stored-15", "a stored 15 MiB nested archive and 3,000 tiny ones"),
                       ("nested-stored-63", "a stored 63 MiB nested archive and 3,000 tiny ones"),
                       ("nested-stored-100", "a stored 100 MiB nested archive and 3,000 tiny ones")):
    peak = stat(f"wine-memory-{package}")[1] / 1024
    print(f"| - the same, Windows build under Wine: {label} | {peak:.0f} MiB | the 10,000 files {plain:.0f} MiB | {peak - plain:+.0f} MiB | <= +32 MiB |")
flushing, unflushed = stat("wine-install"), stat("wine-install-no-flush")
print(f"| install 10,000 files, Windows build under Wine, flushing | {fmt(flushing)} | without flushes {fmt(unflushed)} | flushes add {(flushing[1] / unflushed[1] - 1) * 100:.0f} % | <= 30 % |")
runs = rows["wine"]
total = sorted(r[1] - r[0] for r in runs)
to_clock = sorted(r[2] - r[0] for r in runs)
clock_to_package = sorted(r[3] - r[2] for r in runs)
download = sorted(r[4] for r in runs)
after = sorted(r[1] - (r[3] + r[4]) for r in runs)
curl = sorted(v[0] for v in rows["wine-curl"])
m = statistics.median
print(f"| autoupdate.exe under Wine, 256 MiB, start to client started | {total[0]:.2f} / {m(total):.2f} s | libcurl {curl[0]:.2f} / {m(curl):.2f} s | {m(total) / (1.15 * m(curl) + 4):.2f} of the goal | <= 1.15x libcurl + 4 s |")
print(f"| - peak memory of autoupdate.exe under Wine | {stat('wine-peak')[1] / 1024:.1f} MiB | | | < 64 MiB |")
print(f"| - its private part (RssAnon, sampled every 2 ms) | {stat('wine-private')[1] / 1024:.1f} MiB | | | < 56 MiB |")
print(f"| - start to clock request | {to_clock[0]:.2f} / {m(to_clock):.2f} s | | | |")
print(f"| - clock to package request | {clock_to_package[0]:.2f} / {m(clock_to_package):.2f} s | | | <= 1 s |")
print(f"| - download, each package hashed with SHA-256 | {download[0]:.2f} / {m(download):.2f} s | libcurl fetching it, the whole process {curl[0]:.2f} / {m(curl):.2f} s | {m(download) / m(curl):.2f}x | <= 1.1x |")
for layout, label in (("all", "the client on all cores but the host's"), ("two", "the client pinned to two cores")):
    if f"slow-{layout}" not in rows:
        continue
    ours, curl = stat(f"slow-{layout}", 0), stat(f"slow-{layout}", 1)
    worst = max(r[0] / r[1] for r in rows[f"slow-{layout}"])
    print(f"| - download from a slow host (Python's HTTPS server, a core of its own), as the host timed it, {label} | {fmt(ours)} | libcurl {fmt(curl)} | {ours[1] / curl[1]:.2f}x (worst run {worst:.2f}x) | <= 1.1x |")
    if f"slow-before-{layout}" in rows:
        before = stat(f"slow-before-{layout}")
        print(f"| - - the same, autoupdate.exe before the change | {fmt(before)} | | {before[1] / curl[1]:.2f}x | |")
print(f"| - end of download to client started | {after[0]:.2f} / {m(after):.2f} s | | | |")
delta_bytes, full_bytes, big_delta_bytes = rows["delta-bytes"][0]
print(f"| the delta release (5 % of a few hundred binaries changed): bytes sent | delta {delta_bytes / 1e6:.1f} MB | full package {full_bytes / 1e6:.1f} MB | 1/{full_bytes / delta_bytes:.0f} | <= 1/10 |")
ours, full = stat("install-delta"), stat("install-delta-full")
print(f"| - install it, native | delta {fmt(ours)} | full package {fmt(full)} | {ours[1] / full[1]:.2f}x the time | <= 1x |")
print(f"| - peak memory: delta / full package | {stat('install-delta', 1)[1] / 1024:.0f} MiB | {stat('install-delta-full', 1)[1] / 1024:.0f} MiB | | |")
private = rows["memory-delta-private"][0][0]
print(f"| peak memory, a delta of a 200 MiB file (1 MiB inserted; the delta {big_delta_bytes / 1e6:.1f} MB) | private {private / 1024:.0f} MiB | resident with the mapped files {stat('memory-delta', 1)[1] / 1024:.0f} MiB | | private <= 64 MiB |")
ours, full = stat("wine-delta-with"), stat("wine-delta-without")
print(f"| - autoupdate.exe under Wine, start to client started | delta {fmt(ours)} | full package {fmt(full)} | {ours[1] / full[1]:.2f}x the time | |")
ours, watching = stat("wine-delta-with"), stat("wine-delta-watching")
print(f"| - the same, the first start watched (AUTOUPDATE_FIRST_START_SECONDS=10) | watching {fmt(watching)} | not watching {fmt(ours)} | {watching[1] - ours[1]:+.2f} s | the client starts as soon |")
ours, floor = stat("start-ours"), stat("start-floor")
print(f"| the everyday start under Wine, nothing to fetch, the answer and the release signed: start to client started | {fmt(ours)} | one HTTPS request, then the client alone {fmt(floor)} | {ours[1] - floor[1]:+.2f} s | <= floor + 0.25 s |")
watching = stat("start-watching")
print(f"| - the same, the first start watched | {fmt(watching)} | | {watching[1] - ours[1]:+.2f} s against not watching | the client starts as soon |")
if "start-before" in rows:
    before = stat("start-before")
    print(f"| - the same, autoupdate.exe before the change | {fmt(before)} | | {before[1] - floor[1]:+.2f} s | |")
background = stat("background-start")
print(f"| fetched in the background, 256 MiB: run N, start to client started | {fmt(background)} | the everyday start {fmt(ours)} | {background[1] - ours[1]:+.2f} s | <= everyday + 0.25 s |")
installed = stat("background-install")
print(f"| - run N+1, installed from the stage, the prompt answered at once: start to client started | {fmt(installed)} | the everyday start {fmt(ours)} | {installed[1] - ours[1]:+.2f} s | <= everyday + 1.5 s |")
fetch = stat("background-fetch")
curl = stat("wine-curl")
print(f"| - the background fetch itself, by its log | {fmt(fetch)} | libcurl fetching it, the whole process {fmt(curl)} | {fetch[1] / curl[1]:.2f}x | <= 1.5x |")
print(f"| - peak private memory of run N (RssAnon, sampled every 2 ms) | {stat('background-private')[1] / 1024:.1f} MiB | | | < 64 MiB |")
paces = rows["background-busy"]
during, alone = stat("background-busy", 0), stat("background-busy", 1)
print(f"| - the client's pace while its release is fetched, on two cores (its fetch {statistics.median(p[2] for p in paces):.1f} s) | {during[1]:,.0f} rounds/s | alone {alone[1]:,.0f} rounds/s | {during[1] / alone[1]:.2f} | >= 0.90 |")
PY
python3 "$root/scripts/lib/load-table.py" "$results"
