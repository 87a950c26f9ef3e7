#!/usr/bin/env bash
# The README's test command: on a fresh Debian machine it installs what it
# needs, builds both targets (the Windows dependencies included) and runs
# every test, the Windows ones under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-packages.sh

echo "== folders: which includes which"
python3 scripts/check-folders.py
deps_prefix=$(bash cmake/build-windows-deps.sh)

echo "== native build"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

echo "== windows build (tests under Wine)"
cmake --preset windows -DAUTOUPDATE_DEPS_PREFIX="$deps_prefix" >/dev/null
cmake --build --preset windows
ctest --preset windows

echo "== end-to-end (autoupdate.exe under Wine against the reference service)"
bash scripts/e2e.sh

echo "== fuzz targets, 10 s each"
bash scripts/fuzz.sh 10
