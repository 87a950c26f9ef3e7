#!/usr/bin/env bash
# The download row of scripts/bench.sh alone, for the service's side: a
# 512 MiB package served by each service given, fetched by the updater's
# download (download-benchmark) and by curl, 3 runs each, side by side.
# Run it under taskset to pin everything, service included.
#
#   scripts/bench-download.sh [SERVICE ...]   (default: this tree's, Release)
#   BENCH_BEFORE=COMMIT scripts/bench-download.sh   COMMIT's service too
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"
root=$harness_root
bench=$root/build/bench
runs=3

cmake -S "$root" -B "$bench/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DAUTOUPDATE_BUILD_TESTS=OFF -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
cmake --build "$bench/native" --target autoupdate-service download-benchmark >&2
[[ -f "$bench/pki/ca.pem" ]] || bash "$root/scripts/make-test-certs.sh" "$bench/pki" >/dev/null
services=("$@")
((${#services[@]})) || services=("$bench/native/bin/autoupdate-service")
if [[ -n "${BENCH_BEFORE:-}" ]]; then
  rm -rf "$bench/before-download-src" && mkdir -p "$bench/before-download-src"
  git -C "$root" archive "$BENCH_BEFORE" | tar -x -C "$bench/before-download-src"
  cmake -S "$bench/before-download-src" -B "$bench/before-download" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DAUTOUPDATE_BUILD_TESTS=OFF \
    -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
  cmake --build "$bench/before-download" --target autoupdate-service >&2
  services+=("$bench/before-download/bin/autoupdate-service")
fi
work=$(mktemp -d "$bench/download.XXXXXX")
service=
trap 'kill $service 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/packages"
head -c $((512 << 20)) /dev/urandom >"$work/packages/served.bin"
echo '{"latest_version": "2.0.0", "notice": "", "packages": {}, "default": []}' >"$work/catalogue.json"
echo "bench-app bench-secret" >"$work/credentials"
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -n 1; }
echo "| service | the updater's download (min / median) | curl (min / median) | ratio (median) |"
echo "| --- | --- | --- | --- |"
for binary in "${services[@]}"; do
  port=$(harness_free_port 0)
  "$binary" --cert "$bench/pki/server.pem" --key "$bench/pki/server.key" \
    --catalogue "$work/catalogue.json" --packages "$work/packages" \
    --credentials "$work/credentials" --port "$port" >"$work/service.log" 2>&1 &
  service=$!
  for _ in $(seq 100); do grep -q listening "$work/service.log" && break; sleep 0.1; done
  url=https://127.0.0.1:$port/update/served.bin
  ours=() curls=()
  for _ in $(seq $runs); do
    ours+=("$(seconds "$bench/native/download-benchmark" "$url" "$work/out" "$bench/pki/ca.pem")")
    curls+=("$(seconds curl -sS --cacert "$bench/pki/ca.pem" -o "$work/out" "$url")")
  done
  cmp -s "$work/out" "$work/packages/served.bin" || { echo "bench-download: a wrong download" >&2; exit 1; }
  kill "$service"
  wait "$service" 2>/dev/null || true
  service=
  python3 - "$binary" "${ours[*]}" "${curls[*]}" <<'PY'
import statistics, sys
name, ours, curl = sys.argv[1], sorted(map(float, sys.argv[2].split())), sorted(map(float, sys.argv[3].split()))
print(f"| {name} | {ours[0]:.2f} / {statistics.median(ours):.2f} s | {curl[0]:.2f} / "
      f"{statistics.median(curl):.2f} s | {statistics.median(curl) / statistics.median(ours):.2f}x as fast |")
PY
done
