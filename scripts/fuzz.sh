#!/usr/bin/env bash
# Fuzzes every parser of outside input and the installer with libFuzzer,
# under AddressSanitizer and UndefinedBehaviorSanitizer, one target after the
# other, SECONDS each (default 60), or until RUNS inputs when that comes
# first; then runs the installer's model test for about as long, from a new
# seed. The corpora grow in build/fuzz/corpus; a crashing input is kept in
# build/fuzz/artifacts and the script fails. An input that once found a
# fault goes to fuzz/regressions/TARGET, where the unit tests replay it.
#
#   scripts/fuzz.sh [SECONDS [RUNS]]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-60}
runs=${2:--1}

bash scripts/install-packages.sh
bash cmake/build-windows-deps.sh >/dev/null
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# target:dictionary
targets=(
  update_answer:json clock_answer:json credentials: profile:ini version_resource:
  archive_install:zip skin:skin package_name: package_manifest: delta_patch: service_request:json
  ownership_record: install_journal: update_policy: rollout_bucket: byte_range:
  release_manifest: delegation: signed_answer: reverted_releases: console_request: proxy_header:
  forwarded_for:
)
build=build/fuzz
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  dictionary=${entry#*:}
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  if [[ $target == version_resource ]]; then
    # Real executables with version resources, as the build makes them.
    for variant in "$build"/tests/programs/testclient/*/MarlowBridge.exe; do
      cp -n "$variant" "$corpus/$(basename "$(dirname "$variant")").exe" 2>/dev/null || true
    done
  fi
  options=(-max_total_time="$seconds" -runs="$runs" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  [[ -n $dictionary ]] && options+=(-dict="fuzz/dictionaries/$dictionary.dict")
  echo "== fuzzing $target for $seconds s"
  log=$build/fuzz-$target.log
  status=0
  "$build/fuzz/${target}_fuzzer" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|ERROR|SUMMARY|Test unit written' \
    "$log" || true
  if ((status != 0)); then
    echo "fuzz: $target found a fault (exit $status); the input is in $artifacts" >&2
    exit 1
  fi
done
# The installer's model: histories of releases, the user's files and faults
# at every step, from a seed of this run's own, about as long as a target.
cmake --preset native >/dev/null
cmake --build --preset native --target install_tests
seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
histories=$((seconds * 12))
echo "== the installer's model: $histories histories from seed $seed"
AUTOUPDATE_MODEL_HISTORIES=$histories AUTOUPDATE_MODEL_SEED=$seed \
  build/native/tests/install_tests/install_tests --gtest_filter='InstallModelTest.*' \
  --gtest_brief=1
echo "fuzz: every target ran $seconds s without a fault"
