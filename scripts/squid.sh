#!/usr/bin/env bash
# A squid proxy on 127.0.0.1 that asks for a login, in a folder of its own,
# for the proxy tests; CTest starts it before them and stops it after.
#
#   scripts/squid.sh start DIR [basic|ntlm]
#       a free port, written to DIR/port, its logs in DIR/run; Basic with the login proxy-user /
#       proxy-secret (the default), or NTLM through squid's fake helper,
#       which takes any login
#   scripts/squid.sh stop DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
action=$1
dir=$2
scheme=${3:-basic}
helpers=/usr/lib/squid

# squid gives up root for a user of its own, which must reach its files: they
# live in a folder of its own under /tmp, linked as DIR/run (the build tree
# may lie below a folder that only root may enter).
stop() {
  local run=$dir/run
  if [[ -f "$run/squid.pid" ]]; then
    local pid
    pid=$(cat "$run/squid.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [[ -L "$run" ]]; then
    rm -rf "$(readlink "$run")"
  fi
  rm -f "$run" "$dir/port"
}

case $action in
  stop)
    stop
    exit 0
    ;;
  start) ;;
  *)
    echo "usage: squid.sh start|stop DIR" >&2
    exit 2
    ;;
esac

stop
mkdir -p "$dir"
run=$(mktemp -d /tmp/autoupdate-squid.XXXXXX)
chmod 777 "$run"
ln -s "$run" "$dir/run"
source "$here/lib/harness.sh"
port=$(harness_free_port 0)
printf 'proxy-user:%s\n' "$(openssl passwd -apr1 proxy-secret)" >"$run/passwd"
chmod 644 "$run/passwd"
cat >"$run/squid.conf" <<CONF
http_port 127.0.0.1:$port
pid_filename $run/squid.pid
cache_log $run/cache.log
access_log $run/access.log
coredump_dir $run
cache deny all
shutdown_lifetime 0 seconds
$(if [[ $scheme == ntlm ]]; then
  printf 'auth_param ntlm program %s\nauth_param ntlm children 2\n' "$helpers/ntlm_fake_auth"
else
  printf 'auth_param basic program %s %s\nauth_param basic realm autoupdate tests\n' \
    "$helpers/basic_ncsa_auth" "$run/passwd"
  printf 'auth_param basic children 2\n'
fi)
acl CONNECT method CONNECT
acl logged_in proxy_auth REQUIRED
http_access allow logged_in
http_access deny all
CONF
/usr/sbin/squid -f "$run/squid.conf"
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { echo "$port" >"$dir/port"; exit 0; }
  sleep 0.1
done
echo "squid.sh: squid did not start; see $run/cache.log" >&2
exit 1
