#!/usr/bin/env bash
# Prints an nginx configuration that serves a folder of packages as an
# ordinary static HTTPS host or CDN does: PACKAGES/NAME at
# https://127.0.0.1:PORT/update/NAME, byte ranges answered (206), nothing
# compressed or rewritten. Everything nginx writes stays below PREFIX.
#
#   scripts/nginx-static-host.sh PREFIX PORT CERT KEY PACKAGES >PREFIX/nginx.conf
#   /usr/sbin/nginx -c PREFIX/nginx.conf -p PREFIX
set -euo pipefail
if [[ $# -ne 5 ]]; then
  echo "usage: $0 PREFIX PORT CERT KEY PACKAGES" >&2
  exit 2
fi
prefix=$(realpath -m "$1") port=$2 cert=$(realpath "$3") key=$(realpath "$4")
packages=$(realpath "$5")
mkdir -p "$prefix/tmp"
# As root, nginx would hand its workers to an account that may not read here.
user=$([[ $(id -u) -eq 0 ]] && echo "user root;" || true)
cat <<CONF
daemon off;
worker_processes 1;
pid $prefix/nginx.pid;
error_log $prefix/error.log;
$user
events { worker_connections 64; }
http {
  access_log $prefix/access.log;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  types { application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $cert;
    ssl_certificate_key $key;
    location /update/ { alias $packages/; }
  }
}
CONF
