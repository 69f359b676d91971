#!/usr/bin/env bash
# Load benchmark: our server framework vs nginx serving the same 2 KB JSON on loopback,
# side by side in one run, with wrk (64 connections, 10 s each); then the resident size of
# our server holding 1,000 idle keep-alive connections. Builds nothing.
#
# usage: bench/http/run.sh [BUILD_DIR]   (default build/release; needs the targets
#        velkora-http-bench-server and velkora-http-idle-clients built there)
set -euo pipefail
source "$(dirname "$0")/../nginx-static.sh"

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
server_bin="$build/bench/http/velkora-http-bench-server"
idle_bin="$build/bench/http/velkora-http-idle-clients"
connections=64
duration=10s
threads=4
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -x "$server_bin" ] && [ -x "$idle_bin" ] || { echo "build velkora-http-bench-server and velkora-http-idle-clients in $build first"; exit 1; }
ulimit -n 8192 2>/dev/null || true

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
idle_pid=""
cleanup() {
  [ -n "$idle_pid" ] && kill "$idle_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

start_server() {
  "$server_bin" --port 0 >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    grep -q '^port ' "$work/server.out" 2>/dev/null && break
    sleep 0.05
  done
  server_port="$(awk '/^port /{print $2}' "$work/server.out")"
  [ -n "$server_port" ] || { echo "our server did not start"; cat "$work/server.out"; exit 1; }
}

# nginx with its own prefix, config and temp paths, serving the same bytes as a file.
mkdir -p "$work/www"
"$server_bin" --print-body >"$work/www/bench.json"
nginx_port="$(free_port)"
write_nginx_static_config "$work" "$nginx_port"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

start_server
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$nginx_port/bench.json" -o /dev/null && break
  sleep 0.05
done
cmp -s <(curl -fs "http://127.0.0.1:$server_port/bench.json") <(curl -fs "http://127.0.0.1:$nginx_port/bench.json") \
  || { echo "the two servers do not serve the same bytes"; exit 1; }

# wrk's latency figures come as 123.45us, 1.23ms or 1.23s; all reported in microseconds.
to_us() { awk '{v=$1; if (v ~ /us$/) {sub(/us$/,"",v); print v} else if (v ~ /ms$/) {sub(/ms$/,"",v); print v*1000} else if (v ~ /s$/) {sub(/s$/,"",v); print v*1000000} else print v}'; }
measure() {  # url -> "rps p99_us"
  local out
  out="$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "$1")"
  echo "$out" >&2
  local rps p99
  rps="$(echo "$out" | awk '/^Requests\/sec:/{print $2}')"
  p99="$(echo "$out" | awk '$1=="99%"{print $2}' | to_us)"
  echo "$rps $p99"
}

echo "== ours: http://127.0.0.1:$server_port/bench.json" >&2
read -r our_rps our_p99 < <(measure "http://127.0.0.1:$server_port/bench.json")
echo "== nginx: http://127.0.0.1:$nginx_port/bench.json" >&2
read -r ngx_rps ngx_p99 < <(measure "http://127.0.0.1:$nginx_port/bench.json")

# Memory: a fresh server holding 1,000 idle keep-alive connections.
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true
start_server
rss_before="$(awk '/^VmRSS/{print $2}' /proc/$server_pid/status)"
mkfifo "$work/hold"
"$idle_bin" "$server_port" 1000 /bench.json <"$work/hold" >"$work/idle.out" 2>&1 &
idle_pid=$!
exec 9>"$work/hold"
for _ in $(seq 600); do
  grep -q '^ready' "$work/idle.out" 2>/dev/null && break
  kill -0 "$idle_pid" 2>/dev/null || { cat "$work/idle.out"; exit 1; }
  sleep 0.05
done
sleep 0.5
rss_idle="$(awk '/^VmRSS/{print $2}' /proc/$server_pid/status)"
exec 9>&-

awk -v or="$our_rps" -v nr="$ngx_rps" -v op="$our_p99" -v np="$ngx_p99" -v rb="$rss_before" -v ri="$rss_idle" \
    -v c="$connections" -v d="$duration" 'BEGIN {
  printf "\nHTTP server framework vs nginx, GET of a 2 KB JSON body on loopback, wrk %d connections, %s each\n", c, d
  printf "  %-28s %14s %14s\n", "", "ours", "nginx"
  printf "  %-28s %14.0f %14.0f\n", "requests/s", or, nr
  printf "  %-28s %14.0f %14.0f\n", "p99 latency (us)", op, np
  rr = or / nr; lr = op / np
  printf "  requests/s ratio ours/nginx: %.2f  (target >= 0.80) %s\n", rr, (rr >= 0.8 ? "met" : "NOT MET")
  printf "  p99 ratio ours/nginx:        %.2f  (target <= 1.50) %s\n", lr, (lr <= 1.5 ? "met" : "NOT MET")
  printf "  resident size idle: %.1f MB; with 1,000 idle keep-alive connections: %.1f MB  (target < 40 MB) %s\n",
         rb / 1024, ri / 1024, (ri / 1024 < 40 ? "met" : "NOT MET")
}'
