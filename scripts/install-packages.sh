#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, and the GBK
# locale that the native code-page tests run in. Does nothing that is done.
set -euo pipefail

packages=(
  # both builds
  cmake ninja-build pkg-config g++ make perl dpkg-dev
  # the Windows build and its test runner
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64 xvfb xauth x11-utils fonts-wqy-microhei
  python3 imagemagick
  # the native build's libraries (googletest also brings the sources for Windows)
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libjsoncpp-dev libcrypto++-dev
  libminizip-dev libpugixml-dev libdeflate-dev libzstd-dev libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  # the fuzzers (scripts/fuzz.sh)
  clang-14 libclang-rt-14-dev
  # code pages
  locales
  # the benchmark's yardsticks and stopwatch (scripts/bench.sh)
  curl unzip time
  # the service stop test counts its connections with ss; the check of the
  # service's systemd unit; the Prometheus that scrapes its metrics
  iproute2 systemd prometheus
  # signing the shipped exe, and checking it; a static host for the
  # packages (the shipping path)
  osslsigncode nginx-light
  # the reference service's stores of outcome reports, and the PostgreSQL
  # server that the store's tests start
  libsqlite3-dev libpq-dev postgresql
  # the reference service's asynchronous HTTPS server (Boost.Beast), and
  # the load that the benchmark puts on it
  libboost-dev wrk
  # a proxy that asks for a login (the proxy tests), and Samba's ntlm_auth,
  # which Wine's SSPI does NTLM with
  squid winbind
  # the release console's tests: Debian's Chromium, headless, driven by
  # Selenium through ChromeDriver
  chromium chromium-driver python3-selenium
)

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    sudo "$@"
  fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "install-packages: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi

# GBK and Big5 for the native code-page tests; the others are the locales that Wine
# runs the updater in (the host's shell and tools want them to exist too).
for locale in zh_CN.GBK:zh_CN:GBK zh_TW.BIG5:zh_TW:BIG5 en_US.UTF-8:en_US:UTF-8 zh_CN.UTF-8:zh_CN:UTF-8 \
  zh_TW.UTF-8:zh_TW:UTF-8; do
  IFS=: read -r name source charset <<<"$locale"
  if ! locale -a 2>/dev/null | grep -qix "${name/UTF-8/utf8}"; then
    echo "install-packages: generating the $name locale"
    as_root localedef -i "$source" -f "$charset" "$name"
  fi
done
