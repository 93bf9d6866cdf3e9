#!/usr/bin/env bash
# Benchmark of kv-fetch against curl (one connection) and aria2c (four connections) on Debian's
# nginx on 127.0.0.1: wall time, user+sys CPU and peak RSS (GNU time), medians of several runs.
#
#   bash bench/download/run.sh [RUNS]        (default 5 runs per tool and case)
#
# Environment: KV_FETCH (default build/bin/kv-fetch), KV_FETCH_BASE (another kv-fetch to compare
# with in the same run, e.g. an earlier build; optional), BENCH_DIR (default
# /tmp/kv-bench-download), BENCH_PORT (default 18601; the throttled port is BENCH_PORT+1).
# The 512 MiB case also times curl followed by an fsync of its file (kv-fetch's output is durable
# when it ends) and a local `dd conv=fdatasync` copy of the served file (the disk's own bound).
# Cases: 512 MiB on the unlimited port; 64 MiB on the port with "limit_rate 4m" (per connection);
# checkMD5 (kv-fetch --md5 on a complete download) against md5sum on 512 MiB.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS=${1:-5}
KV_FETCH=$(realpath "${KV_FETCH:-build/bin/kv-fetch}")
DIR=${BENCH_DIR:-/tmp/kv-bench-download}
PORT=${BENCH_PORT:-18601}
SLOW_PORT=$((PORT + 1))
[ -x "$KV_FETCH" ] || { echo "kv-fetch not built: $KV_FETCH" >&2; exit 1; }
KV_FETCH_BASE=${KV_FETCH_BASE:+$(realpath "$KV_FETCH_BASE")}

mkdir -p "$DIR/www" "$DIR/tmp" "$DIR/out"
[ -f "$DIR/www/big.bin" ] || head -c $((512 * 1048576)) /dev/urandom > "$DIR/www/big.bin"
[ -f "$DIR/www/mid.bin" ] || head -c $((64 * 1048576)) /dev/urandom > "$DIR/www/mid.bin"
BIG_MD5=$(md5sum "$DIR/www/big.bin" | cut -d' ' -f1)
MID_MD5=$(md5sum "$DIR/www/mid.bin" | cut -d' ' -f1)

cat > "$DIR/nginx.conf" <<CONF
worker_processes 2;
pid $DIR/nginx.pid;
error_log $DIR/error.log;
daemon on;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $DIR/tmp; proxy_temp_path $DIR/tmp; fastcgi_temp_path $DIR/tmp;
  uwsgi_temp_path $DIR/tmp; scgi_temp_path $DIR/tmp;
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:$PORT; root $DIR/www; }
  server { listen 127.0.0.1:$SLOW_PORT; root $DIR/www; limit_rate 4m; sendfile_max_chunk 64k; }
}
CONF
# An nginx left by an interrupted run of this script is stopped first.
if [ -f "$DIR/nginx.pid" ] && kill "$(cat "$DIR/nginx.pid")" 2>/dev/null; then sleep 0.5; fi
nginx -c "$DIR/nginx.conf" -p "$DIR"
trap 'kill "$(cat "$DIR/nginx.pid")" 2>/dev/null || true' EXIT
sleep 0.5

# measure NAME EXPECTED_MD5 OUTPUT CMD... : one run; appends "wall cpu rss_kib" to $DIR/NAME.txt
measure() {
  local name=$1 md5=$2 out=$3; shift 3
  rm -f "$out" "$out.xml" "$out.db" "$out.aria2"
  /usr/bin/time -f "%e %U %S %M" -o "$DIR/time.txt" "$@" > /dev/null 2> "$DIR/last.log" || {
    echo "$name failed, see $DIR/last.log" >&2; return 1; }
  if [ -n "$md5" ] && [ "$(md5sum "$out" | cut -d' ' -f1)" != "$md5" ]; then
    echo "$name produced a wrong file" >&2; return 1
  fi
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$DIR/time.txt" >> "$DIR/$name.txt"
}

median() {  # column of $DIR/NAME.txt
  sort -n -k"$2" "$DIR/$1.txt" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

rm -f "$DIR"/*.txt
OUT=$DIR/out/file.bin
for _ in $(seq "$RUNS"); do
  measure big_kv-fetch "$BIG_MD5" "$OUT" "$KV_FETCH" "http://127.0.0.1:$PORT/big.bin" "$OUT"
  if [ -n "$KV_FETCH_BASE" ]; then
    measure big_kv-fetch-base "$BIG_MD5" "$OUT" "$KV_FETCH_BASE" "http://127.0.0.1:$PORT/big.bin" "$OUT"
  fi
  measure big_curl "$BIG_MD5" "$OUT" curl -s -o "$OUT" "http://127.0.0.1:$PORT/big.bin"
  measure big_curl-fsync "$BIG_MD5" "$OUT" sh -c 'curl -s -o "$1" "$2" && sync "$1"' sh "$OUT" \
    "http://127.0.0.1:$PORT/big.bin"
  measure big_dd "$BIG_MD5" "$OUT" dd if="$DIR/www/big.bin" of="$OUT" bs=1M conv=fdatasync status=none
  measure big_aria2c "$BIG_MD5" "$OUT" aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true \
    -d "$DIR/out" -o file.bin "http://127.0.0.1:$PORT/big.bin"
  measure mid_kv-fetch "$MID_MD5" "$OUT" "$KV_FETCH" "http://127.0.0.1:$SLOW_PORT/mid.bin" "$OUT"
  measure mid_curl "$MID_MD5" "$OUT" curl -s -o "$OUT" "http://127.0.0.1:$SLOW_PORT/mid.bin"
  measure mid_aria2c "$MID_MD5" "$OUT" aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true \
    -d "$DIR/out" -o file.bin "http://127.0.0.1:$SLOW_PORT/mid.bin"
done

# checkMD5: a finished download of big.bin is verified by kv-fetch (probe, nothing to fetch, MD5).
"$KV_FETCH" "http://127.0.0.1:$PORT/big.bin" "$OUT" 2> /dev/null
for _ in $(seq "$RUNS"); do
  /usr/bin/time -f "%e %U %S %M" -o "$DIR/time.txt" "$KV_FETCH" --md5 "$BIG_MD5" "http://127.0.0.1:$PORT/big.bin" "$OUT" 2> /dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$DIR/time.txt" >> "$DIR/md5_kv-fetch.txt"
  /usr/bin/time -f "%e %U %S %M" -o "$DIR/time.txt" md5sum "$OUT" > /dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$DIR/time.txt" >> "$DIR/md5_md5sum.txt"
done

echo "Medians of $RUNS runs ($(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg))"
printf "%-34s %9s %9s %10s %11s\n" "case / tool" "wall s" "cpu s" "MB/s" "peak RSS MiB"
row() {  # NAME LABEL BYTES
  local wall cpu rss
  wall=$(median "$1" 1); cpu=$(median "$1" 2); rss=$(median "$1" 3)
  awk -v l="$2" -v w="$wall" -v c="$cpu" -v r="$rss" -v b="$3" \
    'BEGIN { printf "%-34s %9.2f %9.2f %10.1f %11.1f\n", l, w, c, (b > 0 ? b / w / 1e6 : 0), r / 1024 }'
}
BIG_TOOLS="kv-fetch ${KV_FETCH_BASE:+kv-fetch-base} curl curl-fsync aria2c dd"
for tool in $BIG_TOOLS; do row "big_$tool" "512 MiB unlimited: $tool" $((512 * 1048576)); done
for tool in kv-fetch curl aria2c; do row "mid_$tool" "64 MiB, 4m/connection: $tool" $((64 * 1048576)); done
row md5_kv-fetch "MD5 512 MiB: kv-fetch --md5 (done)" 0
row md5_md5sum "MD5 512 MiB: md5sum" 0
