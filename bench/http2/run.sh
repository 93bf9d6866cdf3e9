#!/usr/bin/env bash
# Whether the installer's libcurl should speak HTTP/2: curl (Debian's, built with nghttp2) over
# HTTPS against Debian's nginx on 127.0.0.1 with http2 on, --http2 (A) against --http1.1 (B),
# timed by farm-bench in pairs. Two cases, the download engine's two shapes of traffic:
#   stream  one 256 MiB body on one connection
#   ranges  64 requests of 1 MiB byte ranges one after another on one reused connection (what one
#           worker of the engine does; the engine's workers use separate easy handles, so HTTP/2
#           multiplexing never comes into play)
#
#   bash bench/http2/run.sh [RUNS]     (default 5; BENCH_DIR default /tmp/kv-bench-http2)
set -euo pipefail
RUNS=${1:-5}
DIR=${BENCH_DIR:-/tmp/kv-bench-http2}
mkdir -p "$DIR/www" "$DIR/tmp"
[ -f "$DIR/www/big.bin" ] || head -c $((256 * 1048576)) /dev/urandom >"$DIR/www/big.bin"
[ -f "$DIR/key.pem" ] || openssl req -x509 -newkey rsa:2048 -nodes -keyout "$DIR/key.pem" -out "$DIR/cert.pem" \
  -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$DIR/nginx.conf" <<CONF
worker_processes 1;
pid $DIR/nginx.pid;
error_log $DIR/error.log;
daemon on;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $DIR/tmp; proxy_temp_path $DIR/tmp; fastcgi_temp_path $DIR/tmp;
  uwsgi_temp_path $DIR/tmp; scgi_temp_path $DIR/tmp;
  sendfile on;
  server {
    listen 127.0.0.1:$PORT ssl http2;
    ssl_certificate $DIR/cert.pem; ssl_certificate_key $DIR/key.pem;
    keepalive_requests 1000;
    root $DIR/www;
  }
}
CONF
if [ -f "$DIR/nginx.pid" ] && kill "$(cat "$DIR/nginx.pid")" 2>/dev/null; then sleep 0.5; fi
nginx -c "$DIR/nginx.conf" -p "$DIR"
trap 'kill "$(cat "$DIR/nginx.pid")" 2>/dev/null || true' EXIT
sleep 0.5
URL=https://127.0.0.1:$PORT/big.bin
# The 64 ranges as one curl command line (one connection, reused).
ranges() {
  local proto=$1 args=() i
  for i in $(seq 0 63); do
    [ "$i" -eq 0 ] || args+=(--next)
    args+=("$proto" --cacert "$DIR/cert.pem" -s -o /dev/null -r "$((i * 1048576))-$((i * 1048576 + 1048575))" "$URL")
  done
  echo "${args[@]}"
}
curl --http2 --cacert "$DIR/cert.pem" -s -o /dev/null -w 'protocol check: HTTP/%{http_version}\n' "$URL"
echo "== stream: 256 MiB, --http2 (A) vs --http1.1 (B)"
farm-bench -n "$RUNS" --timeout 600 --vs "curl --http1.1 --cacert $DIR/cert.pem -s -o /dev/null $URL" \
  -- curl --http2 --cacert "$DIR/cert.pem" -s -o /dev/null "$URL"
echo "== ranges: 64 x 1 MiB on one connection, --http2 (A) vs --http1.1 (B)"
# shellcheck disable=SC2046
farm-bench -n "$RUNS" --timeout 600 --vs "curl $(ranges --http1.1)" -- curl $(ranges --http2)
