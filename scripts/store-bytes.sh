#!/usr/bin/env bash
# What the outcome stores take on disk: both stores filled with the same
# 100,000 reports (each with a ticket, of 100,000 installations across 100
# releases, benchmarks/ConsoleStoreFill.cpp), then each table's bytes, its
# indexes included, per report (reports, outcomes, tickets) and per
# installation and release (installations) or per installation
# (installed_versions).
#
#   scripts/store-bytes.sh              this tree's stores
#   BENCH_BEFORE=COMMIT scripts/store-bytes.sh   COMMIT's stores too, filled
#                                       by this tree's filler
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/harness.sh"
root=$harness_root
bench=$root/build/bench
reports=${STORE_BYTES_REPORTS:-100000}
say() { printf '== %s\n' "$*" >&2; }

bash "$root/scripts/install-packages.sh" >&2
mkdir -p "$bench"
work=$(mktemp -d "$bench/store-bytes.XXXXXX")
trap 'bash "$root/scripts/postgres.sh" stop "$work/postgres" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
bash "$root/scripts/postgres.sh" start "$work/postgres"
conninfo=$(cat "$work/postgres/conninfo")

# The filler built against TREE's store, in BUILD.
build_filler() {  # TREE BUILD
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAUTOUPDATE_BUILD_TESTS=OFF \
    -DAUTOUPDATE_TOKEN_KEY=$harness_token_key >/dev/null
  cmake --build "$2" --target console-store-fill >&2
}

tables=(reports outcomes tickets installations installed_versions)
# Prints "NAME TABLE BYTES ROWS" for each table of a filled store.
measure() {  # NAME FILLER
  local name=$1 filler=$2
  say "store bytes: $name, $reports reports"
  "$filler" "$work/$name.sqlite" "$work/$name.json" "$reports"
  sqlite3 "$work/$name.sqlite" "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;" >/dev/null
  for table in "${tables[@]}"; do
    echo "$name-sqlite $table $(sqlite3 "$work/$name.sqlite" \
      "SELECT SUM(pgsize) FROM dbstat WHERE name = '$table' OR name IN
         (SELECT name FROM sqlite_master WHERE tbl_name = '$table' AND type = 'index')") \
      $(sqlite3 "$work/$name.sqlite" "SELECT COUNT(*) FROM $table")"
  done
  psql "$conninfo" -qAtX -c "CREATE DATABASE bytes_$name" >/dev/null
  local database=${conninfo/dbname=postgres/dbname=bytes_$name}
  "$filler" "postgres:$database" "$work/$name.json" "$reports"
  psql "$database" -qAtX -c "VACUUM ANALYZE" >/dev/null
  for table in "${tables[@]}"; do
    echo "$name-postgres $table $(psql "$database" -qAtX -c \
      "SELECT pg_total_relation_size('$table'), (SELECT COUNT(*) FROM $table)" | tr '|' ' ')"
  done
}

rows=$(mktemp)
build_filler "$root" "$bench/store-bytes-native"
measure now "$bench/store-bytes-native/console-store-fill" >>"$rows"
if [[ -n ${BENCH_BEFORE:-} ]]; then
  rm -rf "$bench/store-bytes-before-src" && mkdir -p "$bench/store-bytes-before-src"
  git -C "$root" archive "$BENCH_BEFORE" | tar -x -C "$bench/store-bytes-before-src"
  cp "$root/benchmarks/ConsoleStoreFill.cpp" "$bench/store-bytes-before-src/benchmarks/"
  build_filler "$bench/store-bytes-before-src" "$bench/store-bytes-before-native"
  measure before "$bench/store-bytes-before-native/console-store-fill" >>"$rows"
fi
python3 - "$rows" <<'PY'
import sys
bytes_ = {}
for line in open(sys.argv[1]):
    store, table, size, count = line.split()
    bytes_[(store, table)] = (int(size or 0), int(count))
stores = sorted({store for store, _ in bytes_}, key=lambda s: (s.split("-")[1], s))
print("| store | per report (reports, outcomes, tickets) | per installation and release (installations) | per installation (installed_versions) |")
print("| --- | --- | --- | --- |")
for store in stores:
    report = sum(bytes_[(store, t)][0] for t in ("reports", "outcomes", "tickets"))
    count = bytes_[(store, "reports")][1]
    cells = [f"{report / count:.0f} B ({bytes_[(store, 'tickets')][0] / count:.0f} of ticket)"]
    for table in ("installations", "installed_versions"):
        size, rows = bytes_[(store, table)]
        cells.append(f"{size / rows:.0f} B")
    print(f"| {store} | " + " | ".join(cells) + " |")
PY
rm -f "$rows"
