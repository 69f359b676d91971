#!/usr/bin/env bash
# The gateway against one proxy hop, side by side in one run, on 127.0.0.1, with the
# load generator, the server under test and the upstream each pinned to a CPU set of
# its own (taskset; 7 / 4 / 4 CPUs on a 15-core machine):
#   (A) whole answers and (B) streamed answers, wrk 64 connections: the gateway vs
#       nginx as a reverse proxy (proxy_pass, keep-alive upstream) on the gateway's
#       CPUs, both in front of the same stand-in for Bedrock (a static nginx on the
#       upstream CPUs answering the bytes the fake Bedrock gave for the same request),
#       which is also measured directly; answers/s, p50, p99, and the server's CPU per
#       answer from /proc/<pid>/stat (utime + stime) over the run;
#   (C) GET /v1/models vs nginx serving the same bytes as a static file;
#   (D) start-up to the first served request and resident memory at idle, nginx as
#       the anchor;
#   (E) the added latency of a whole answer vs the same signed request sent straight
#       to the fake Bedrock;
#   (F) 1,000 concurrent streams through the gateway from the fake Bedrock (paced
#       pieces): byte-exact, memory per open stream, time to first byte added while
#       all are open (probe streams alternating with the same request sent straight
#       to the fake).
# Every figure is printed beside its target and its anchor. Builds nothing: give the
# build folder in BUILD_DIR (default build/release); GATEWAY=<path> measures another
# build of velkora-gateway; GATEWAY_B=<path> measures a second build beside it in (A) and
# (B), on the same CPUs and in the same run (each row of one before the other's, the
# order swapped between (A) and (B)), with the ratio of their CPU per answer; RUN_SECONDS (default 5) is the length of each wrk run;
# WRK_CPUS, TARGET_CPUS, UPSTREAM_CPUS (taskset lists) replace the CPU sets;
# PERF_DATA=<file> records the gateway with perf during its whole-answer run
# and PERF_STREAM_DATA=<file> during its streamed-answer run (PERF_OPTIONS, default
# "-F 999 -g", are given to perf record). Ends
# every process it started and removes its temporary folder; about three minutes.
# Exit status 1 when a measurement failed (wrong bytes, failed requests, a crash),
# not when a figure misses its target.
set -euo pipefail
source "$(dirname "$0")/../nginx-static.sh"
source "$(dirname "$0")/../processes.sh"
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build/release}
gateway=${GATEWAY:-$BUILD_DIR/velkora-gateway}
fake=$BUILD_DIR/tests/support/fake_bedrock/fake-bedrock
load=$BUILD_DIR/bench/gateway/gateway_load
run_seconds=${RUN_SECONDS:-5}
require_built bench/gateway "$gateway" "$fake" "$load"
for tool in wrk nginx curl taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/gateway: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx)

# ------------------------------------------------------------------ CPU sets
cpus=$(nproc)
if ((cpus >= 15)); then
  default_sets=(0-6 7-10 11-14)
elif ((cpus >= 3)); then
  t=$((cpus * 4 / 15)); ((t < 1)) && t=1
  w=$((cpus - 2 * t))
  default_sets=("0-$((w - 1))" "$w-$((w + t - 1))" "$((w + t))-$((cpus - 1))")
else
  echo "bench/gateway: needs at least 3 CPUs for three separate sets" >&2
  exit 1
fi
wrk_cpus=${WRK_CPUS:-${default_sets[0]}}
target_cpus=${TARGET_CPUS:-${default_sets[1]}}
upstream_cpus=${UPSTREAM_CPUS:-${default_sets[2]}}
# The number of CPUs in a taskset list such as "0-3,8".
count_cpus() {
  awk -v list="$1" 'BEGIN { n = split(list, parts, ","); total = 0
    for (i = 1; i <= n; i++) { if (split(parts[i], r, "-") == 2) total += r[2] - r[1] + 1; else total += 1 }
    print total }'
}
wrk_threads=$(count_cpus "$wrk_cpus")
target_count=$(count_cpus "$target_cpus")
upstream_count=$(count_cpus "$upstream_cpus")
on_wrk=(taskset -c "$wrk_cpus")
on_target=(taskset -c "$target_cpus")
on_upstream=(taskset -c "$upstream_cpus")

# 1,000 streams need ~2,000 descriptors in the gateway and 1,000 in the driver and the fake.
if [[ $(ulimit -n) != unlimited && $(ulimit -n) -lt 8192 ]]; then
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fi

# Waits until GET $1 answers 200.
wait_for_url() {
  local i
  for ((i = 0; i < 500; i++)); do
    curl -sf "$1" -o /dev/null 2>/dev/null && return 0
    sleep 0.01
  done
  echo "bench/gateway: nothing answers $1" >&2
  return 1
}

# utime + stime in clock ticks of a process and its children (nginx's workers).
cpu_ticks() {
  local pid=$1 total=0 child
  for child in "$pid" $(pgrep -P "$pid" || true); do
    total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$child/stat")))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

# Test keys the fake accepts; they sign requests to 127.0.0.1 only.
access_key=AKIDGATEWAYBENCH0001
secret_key=gatewayBenchSecretKeyForTheFakeOnly0001
region=us-west-2
model=anthropic.claude-3-haiku-20240307-v1:0
whole_prompt="Measure the whole answer"
stream_prompt="@pieces 20"

mkdir -p "$work/home" "$work/aws" "$work/config/velkora" "$work/config-up/velkora" \
  "$work/startup/velkora" "$work/up/www" "$work/proxy/www/v1" "$work/static/www/v1"
chmod 755 "$work" "$work"/{up,proxy,static} "$work"/{up,proxy,static}/www "$work"/{proxy,static}/www/v1
cat >"$work/aws/config" <<EOF
[profile bench]
region = $region
EOF
cat >"$work/aws/credentials" <<EOF
[bench]
aws_access_key_id = $access_key
aws_secret_access_key = $secret_key
EOF
chmod 600 "$work/aws/credentials"
settings() {  # port
  printf '{"WebServerModule":{"port":%s},"AWSBedrockModule":{"authMethod":"Profile","profileName":"bench","region":"%s"}}\n' \
    "$1" "$region"
}
settings 0 >"$work/config/velkora/defaults.json"
settings 0 >"$work/config-up/velkora/defaults.json"

read -r load1 _ </proc/loadavg
echo "bench/gateway: $cpus cores, load average $load1 at the start, build $BUILD_DIR, $(date -u +%FT%TZ)"
echo "bench/gateway: CPU sets: wrk and drivers $wrk_cpus, server under test $target_cpus, upstream $upstream_cpus"
if awk -v l="$load1" -v n="$cpus" 'BEGIN { exit !(l > n / 4) }'; then
  echo "bench/gateway: note: the machine is busy with other work; figures below include its contention"
fi

# ------------------------------------------------------------------ the fake Bedrock
"${on_upstream[@]}" "$fake" --access-key "$access_key" --secret-key "$secret_key" --region "$region" \
  >"$work/fake.out" 2>"$work/fake.err" </dev/null &
pids+=($!)
fake_port=$(wait_for_match "$work/fake.out" 5 '^PORT [0-9]+' | cut -d' ' -f2) || {
  echo "bench/gateway: fake-bedrock did not start" >&2
  cat "$work/fake.err" >&2
  exit 1
}

# The gateway's environment: its own settings folder and AWS files, nothing of the user's.
gateway_env=(env -u AWS_PROFILE -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY -u AWS_SESSION_TOKEN
  -u AWS_ENDPOINT_URL -u AWS_REGION -u AWS_DEFAULT_REGION -u DBUS_SESSION_BUS_ADDRESS -u VELKORA_THREADS
  HOME="$work/home"
  AWS_CONFIG_FILE="$work/aws/config" AWS_SHARED_CREDENTIALS_FILE="$work/aws/credentials")

start_gateway() {  # name upstream-port config-folder [program] -> sets gateway_pid, gateway_port
  local name=$1
  "${gateway_env[@]}" AWS_ENDPOINT_URL_BEDROCK_RUNTIME="http://127.0.0.1:$2" XDG_CONFIG_HOME="$3" \
    "${on_target[@]}" "${4:-$gateway}" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  gateway_pid=$!
  pids+=("$gateway_pid")
  gateway_port=$(wait_for_match "$work/$name.err" 10 'WebServer started: 127\.0\.0\.1:[0-9]+' | sed 's/.*://') || {
    echo "bench/gateway: velkora-gateway did not start" >&2
    cat "$work/$name.out" "$work/$name.err" >&2
    exit 1
  }
}

status=0

# (D) first, before anything has warmed the caches: repeated cold starts on a known port,
# the gateway and nginx serving the model list statically.
startup_port=$("$load" free-port)
settings "$startup_port" >"$work/startup/velkora/defaults.json"
read -r gw_start gw_idle gw_unclean < <(timeout 60 "${gateway_env[@]}" \
  AWS_ENDPOINT_URL_BEDROCK_RUNTIME="http://127.0.0.1:$fake_port" XDG_CONFIG_HOME="$work/startup" \
  "$load" startup --port "$startup_port" --runs 5 --figures 1 -- \
  /usr/bin/taskset -c "$target_cpus" "$gateway") || status=1

# Through the gateway that calls the fake: the bytes Bedrock answers to the whole and the
# streamed request, kept for the static stand-in; the model list, for nginx to serve.
start_gateway gateway-fake "$fake_port" "$work/config"
gw_fake_pid=$gateway_pid
gw_fake_port=$gateway_port
chat_body() {  # prompt stream
  printf '{"model":"%s","messages":[{"role":"user","content":"%s"}]%s}' "$model" "$1" \
    "$([[ $2 == true ]] && echo ',"stream":true')"
}
chat_body "$whole_prompt" false >"$work/whole.json"
chat_body "$stream_prompt" true >"$work/stream.json"
curl -sf "http://127.0.0.1:$gw_fake_port/v1/chat/completions" -H 'Content-Type: application/json' \
  --data-binary @"$work/whole.json" -o "$work/whole-answer.json"
curl -sf "http://127.0.0.1:$fake_port/_fake/last-request" -o "$work/last-request.json"
upstream_body=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["body"], end="")' \
  "$work/last-request.json")
whole_path=$("$load" replay --fake "$fake_port" --access-key "$access_key" --secret-key "$secret_key" \
  --region "$region" --out "$work/up/www/converse.json")
curl -sf "http://127.0.0.1:$gw_fake_port/v1/chat/completions" -H 'Content-Type: application/json' \
  --data-binary @"$work/stream.json" -o "$work/stream-answer.txt"
stream_path=$("$load" replay --fake "$fake_port" --access-key "$access_key" --secret-key "$secret_key" \
  --region "$region" --out "$work/up/www/converse-stream.bin")
curl -sf "http://127.0.0.1:$gw_fake_port/v1/models" -o "$work/proxy/www/v1/models"
cp "$work/proxy/www/v1/models" "$work/static/www/v1/models"

# ------------------------------------------------------------------ nginx: upstream and proxy
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
nginx_common() {  # prefix workers
  cat <<CONF
$user_line
worker_processes $2;
daemon off;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 100000000;
  client_body_temp_path $1/tmp/body;
  proxy_temp_path $1/tmp/proxy;
  fastcgi_temp_path $1/tmp/fastcgi;
  uwsgi_temp_path $1/tmp/uwsgi;
  scgi_temp_path $1/tmp/scgi;
CONF
}
# The stand-in for Bedrock: the fake's bytes as files, for POST as well (a static file
# answers POST with 405, which is turned into the file).
up_port=$("$load" free-port)
mkdir -p "$work/up/tmp"
{
  nginx_common "$work/up" "$upstream_count"
  cat <<CONF
  server {
    listen 127.0.0.1:$up_port backlog=4096;
    root $work/up/www;
    location ~ /converse\$ { default_type application/json; error_page 405 =200 /converse.json; rewrite ^ /converse.json break; }
    location ~ /converse-stream\$ { default_type application/vnd.amazon.eventstream; error_page 405 =200 /converse-stream.bin; rewrite ^ /converse-stream.bin break; }
    location / { }
  }
}
CONF
} >"$work/up/nginx.conf"
"${on_upstream[@]}" "$nginx_bin" -p "$work/up" -c "$work/up/nginx.conf" -e "$work/up/error.log" </dev/null &
up_pid=$!
pids+=("$up_pid")

# One proxy hop on the server's CPUs, with as many workers as the gateway has loops.
proxy_port=$("$load" free-port)
mkdir -p "$work/proxy/tmp"
{
  nginx_common "$work/proxy" "$target_count"
  cat <<CONF
  upstream bedrock { server 127.0.0.1:$up_port; keepalive 256; }
  server {
    listen 127.0.0.1:$proxy_port backlog=4096;
    root $work/proxy/www;
    location /model/ {
      proxy_pass http://bedrock;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
    location ~ /converse-stream\$ {
      proxy_pass http://bedrock;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
    location /v1/ { default_type application/json; }
  }
}
CONF
} >"$work/proxy/nginx.conf"
"${on_target[@]}" "$nginx_bin" -p "$work/proxy" -c "$work/proxy/nginx.conf" -e "$work/proxy/error.log" </dev/null &
proxy_pid=$!
pids+=("$proxy_pid")

wait_for_url "http://127.0.0.1:$up_port/converse.json"
wait_for_url "http://127.0.0.1:$proxy_port/v1/models"
if ! curl -sf -X POST "http://127.0.0.1:$proxy_port$whole_path" --data-binary "$upstream_body" |
  cmp -s - "$work/up/www/converse.json"; then
  echo "bench/gateway: the proxy does not pass the stand-in's answer" >&2
  cat "$work/proxy/error.log" "$work/up/error.log" >&2 || true
  exit 1
fi

# The gateway in front of the stand-in must answer what it answered from the fake.
start_gateway gateway-up "$up_port" "$work/config-up"
gw_up_pid=$gateway_pid
gw_up_port=$gateway_port
same_answer() {  # the ids and times differ; the text must not
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
def text(path, stream):
    body = open(path).read()
    if not stream:
        return json.loads(body)["choices"][0]["message"]["content"]
    pieces = []
    for event in body.split("\n\n"):
        if event.startswith("data: {"):
            delta = json.loads(event[6:])["choices"][0]["delta"]
            pieces.append(delta.get("content", ""))
    return "".join(pieces) + ("|done" if "data: [DONE]" in body else "")
stream = sys.argv[3] == "stream"
a, b = text(sys.argv[1], stream), text(sys.argv[2], stream)
sys.exit(0 if a == b and a else 1)
PY
}
# Asks the gateway on port $1 the whole and the streamed question and checks that it
# answers as it did from the fake; $2 names its answer files, $3 it in the message.
check_answers() {
  curl -sf "http://127.0.0.1:$1/v1/chat/completions" -H 'Content-Type: application/json' \
    --data-binary @"$work/whole.json" -o "$work/whole-answer-$2.json"
  curl -sf "http://127.0.0.1:$1/v1/chat/completions" -H 'Content-Type: application/json' \
    --data-binary @"$work/stream.json" -o "$work/stream-answer-$2.txt"
  if ! same_answer "$work/whole-answer.json" "$work/whole-answer-$2.json" whole ||
    ! same_answer "$work/stream-answer.txt" "$work/stream-answer-$2.txt" stream; then
    echo "bench/gateway: $3 answers differently through the stand-in" >&2
    exit 1
  fi
}
check_answers "$gw_up_port" up "the gateway"
gw_b_pid=""
if [[ -n ${GATEWAY_B:-} ]]; then
  mkdir -p "$work/config-b/velkora"
  settings 0 >"$work/config-b/velkora/defaults.json"
  start_gateway gateway-up-b "$up_port" "$work/config-b" "$GATEWAY_B"
  gw_b_pid=$gateway_pid
  gw_b_port=$gateway_port
  check_answers "$gw_b_port" b GATEWAY_B
fi

# ------------------------------------------------------------------ wrk runs
# A wrk script that POSTs the file $2 as JSON; written to $1.
post_script() {
  python3 - "$1" "$2" <<'PY'
import sys
body = open(sys.argv[2]).read()
open(sys.argv[1], "w").write(
    'wrk.method = "POST"\nwrk.body = [==[%s]==]\nwrk.headers["Content-Type"] = "application/json"\n' % body)
PY
}
post_script "$work/whole-gw.lua" "$work/whole.json"
post_script "$work/stream-gw.lua" "$work/stream.json"
printf '%s' "$upstream_body" >"$work/upstream-body.json"
post_script "$work/bedrock.lua" "$work/upstream-body.json"

# One measured wrk run against $1 (url) with script $2 ("-" for GET) while server pid $3
# runs; prints "answers answers/s p50_ms p99_ms cpu_us_per_answer errors".
wrk_run() {
  local url=$1 script=$2 pid=$3 seconds=$4 before after
  local args=(-t"$wrk_threads" -c64 -d"${seconds}s" --latency)
  [[ $script != - ]] && args+=(-s "$script")
  before=$(cpu_ticks "$pid")
  "${on_wrk[@]}" wrk "${args[@]}" "$url" >"$work/wrk.txt" 2>&1 || true
  after=$(cpu_ticks "$pid")
  awk -v ticks=$((after - before)) -v hz="$ticks_per_second" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    / requests in / { n = $1 }
    /^Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad += $NF }
    /Socket errors/ { gsub(/,/, ""); bad += $4 + $6 + $8 + $10 }
    END { cpu = n > 0 ? ticks / hz * 1e6 / n : 0; printf "%d %s %s %s %.2f %d\n", n, rps, p50, p99, cpu, bad + 0 }' \
    "$work/wrk.txt"
}
measure() {  # label url script pid -> appends "label figures" to $work/rows
  wrk_run "$2" "$3" "$4" 1 >/dev/null
  local figures
  figures=$(wrk_run "$2" "$3" "$4" "$run_seconds")
  echo "$1 $figures" >>"$work/rows"
  if [[ $(awk '{ print $6 }' <<<"$figures") != 0 ]]; then
    echo "bench/gateway: $1: failed requests" >&2
    cat "$work/wrk.txt" >&2
    status=1
  fi
}
: >"$work/rows"
measure whole-direct "http://127.0.0.1:$up_port$whole_path" "$work/bedrock.lua" "$up_pid"
measure whole-proxy "http://127.0.0.1:$proxy_port$whole_path" "$work/bedrock.lua" "$proxy_pid"
if [[ -n ${PERF_DATA:-} ]]; then
  perf record ${PERF_OPTIONS:--F 999 -g} -o "$PERF_DATA" -p "$gw_up_pid" -- sleep $((run_seconds + 1)) >/dev/null 2>&1 &
  perf_pid=$!
fi
measure whole-gateway "http://127.0.0.1:$gw_up_port/v1/chat/completions" "$work/whole-gw.lua" "$gw_up_pid"
[[ -n ${PERF_DATA:-} ]] && wait "$perf_pid"
[[ -n $gw_b_pid ]] &&
  measure whole-gateway-b "http://127.0.0.1:$gw_b_port/v1/chat/completions" "$work/whole-gw.lua" "$gw_b_pid"
measure stream-direct "http://127.0.0.1:$up_port$stream_path" "$work/bedrock.lua" "$up_pid"
measure stream-proxy "http://127.0.0.1:$proxy_port$stream_path" "$work/bedrock.lua" "$proxy_pid"
[[ -n $gw_b_pid ]] &&
  measure stream-gateway-b "http://127.0.0.1:$gw_b_port/v1/chat/completions" "$work/stream-gw.lua" "$gw_b_pid"
if [[ -n ${PERF_STREAM_DATA:-} ]]; then
  perf record ${PERF_OPTIONS:--F 999 -g} -o "$PERF_STREAM_DATA" -p "$gw_up_pid" -- sleep $((run_seconds + 1)) >/dev/null 2>&1 &
  perf_pid=$!
fi
measure stream-gateway "http://127.0.0.1:$gw_up_port/v1/chat/completions" "$work/stream-gw.lua" "$gw_up_pid"
[[ -n ${PERF_STREAM_DATA:-} ]] && wait "$perf_pid"
measure models-static "http://127.0.0.1:$proxy_port/v1/models" - "$proxy_pid"
measure models-gateway "http://127.0.0.1:$gw_up_port/v1/models" - "$gw_up_pid"

# Start-up and idle memory of nginx serving the model list, as the anchor of (D).
static_port=$("$load" free-port)
write_nginx_static_config "$work/static" "$static_port"
sed -i "s/worker_processes auto;/worker_processes $target_count;/" "$work/static/nginx/nginx.conf"
read -r ng_start ng_idle _ < <(timeout 60 "$load" startup --port "$static_port" --runs 5 --figures 1 \
  --children 1 --label nginx -- /usr/bin/taskset -c "$target_cpus" "$nginx_bin" -p "$work/static/nginx" \
  -c "$work/static/nginx/nginx.conf" -e "$work/static/nginx/error.log") || status=1

kill -TERM "$proxy_pid" "$up_pid" "$gw_up_pid" $gw_b_pid 2>/dev/null || true

# (E) and (F): the gateway in front of the fake Bedrock, the driver on the wrk CPUs.
timeout 60 "${on_wrk[@]}" "$load" latency --gateway "$gw_fake_port" --fake "$fake_port" \
  --access-key "$access_key" --secret-key "$secret_key" --region "$region" --model "$model" \
  --clients 64 --seconds 4 --threads "$wrk_threads" >"$work/E.txt" || status=1
timeout 90 "${on_wrk[@]}" "$load" streams --gateway "$gw_fake_port" --fake "$fake_port" \
  --access-key "$access_key" --secret-key "$secret_key" --region "$region" --model "$model" \
  --pid "$gw_fake_pid" --streams 1000 --pieces 200 --piece-ms 25 --ramp-ms 1000 \
  --threads "$wrk_threads" >"$work/F.txt" || status=1

# ------------------------------------------------------------------ report
awk -v wrk_cpus="$wrk_cpus" -v target_cpus="$target_cpus" -v upstream_cpus="$upstream_cpus" \
  -v seconds="$run_seconds" -v connections=64 -v gw_start="$gw_start" -v gw_idle="$gw_idle" \
  -v ng_start="$ng_start" -v ng_idle="$ng_idle" -v models_bytes="$(wc -c <"$work/proxy/www/v1/models")" '
  { n[$1] = $2; rps[$1] = $3; p50[$1] = $4; p99[$1] = $5; cpu[$1] = $6 }
  function row(label, key) {
    printf "  %-34s %10.0f %9.3f %9.3f %12.1f\n", label, rps[key], p50[key], p99[key], cpu[key]
  }
  function check(label, value, unit, relation, target, anchor_label, anchor_value) {
    met = relation == ">=" ? value >= target : value <= target
    printf "  %-56s %8.3f %-4s target %s %-4g anchor %s %s  %s\n", label, value, unit, relation, target,
      anchor_label, anchor_value, met ? "MET" : "MISSED"
  }
  function table(kind, title) {
    printf "\n(%s) %s, wrk %d connections, %d s each\n", kind == "whole" ? "A" : "B", title, connections, seconds
    printf "  %-34s %10s %9s %9s %12s\n", "through", "answers/s", "p50 ms", "p99 ms", "CPU us/answer"
    row("stand-in upstream directly (" upstream_cpus ")", kind "-direct")
    row("nginx proxy_pass, keep-alive (" target_cpus ")", kind "-proxy")
    row("velkora-gateway (" target_cpus ")", kind "-gateway")
    if ((kind "-gateway-b") in rps) row("GATEWAY_B (" target_cpus ")", kind "-gateway-b")
    g = kind "-gateway"; p = kind "-proxy"
    suffix = kind == "whole" ? "" : " (whole-answer targets)"
    check("answers/s, gateway / proxy" suffix, rps[g] / rps[p], "x", ">=", 0.5, "proxy", sprintf("%.0f/s", rps[p]))
    check("CPU per answer, gateway / proxy" suffix, cpu[g] / cpu[p], "x", "<=", 2.5, "proxy", sprintf("%.1f us", cpu[p]))
    check("p99, gateway / proxy" suffix, p99[g] / p99[p], "x", "<=", 3, "proxy", sprintf("%.3f ms", p99[p]))
    if ((g "-b") in rps)
      printf "  %-56s %8.3f x    (no target; below 1 when GATEWAY_B spends less)\n",
        "CPU per answer, GATEWAY_B / gateway", cpu[g "-b"] / cpu[g]
  }
  END {
    printf "\nCPU sets: wrk %s, server under test %s, upstream %s\n", wrk_cpus, target_cpus, upstream_cpus
    table("whole", "whole chat answers")
    table("stream", "streamed chat answers (20 pieces each)")
    printf "\n(C) GET /v1/models (%d bytes), wrk %d connections, %d s each\n", models_bytes, connections, seconds
    printf "  %-34s %10s %9s %9s %12s\n", "server", "answers/s", "p50 ms", "p99 ms", "CPU us/answer"
    row("nginx, static file (" target_cpus ")", "models-static")
    row("velkora-gateway (" target_cpus ")", "models-gateway")
    check("requests/s, gateway / nginx static", rps["models-gateway"] / rps["models-static"], "x", ">=", 0.8,
      "nginx", sprintf("%.0f/s", rps["models-static"]))
    printf "\n(D) start-up and idle memory, median of 5 starts on %s\n", target_cpus
    check("start-up to first served request", gw_start, "ms", "<=", 100, "nginx", sprintf("%.1f ms", ng_start))
    check("resident memory at idle", gw_idle / 1024, "MiB", "<=", 20, "nginx (all processes)",
      sprintf("%.1f MiB", ng_idle / 1024))
  }' "$work/rows"
for part in E F; do
  echo
  sed "1s/^(1)/(E)/; 1s/^(3)/(F)/" "$work/$part.txt"
done

read -r load1 _ </proc/loadavg
echo
echo "bench/gateway: load average $load1 at the end"
for pid in "$gw_fake_pid"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "bench/gateway: velkora-gateway died during the run; the end of its standard error:" >&2
    tail -n 20 "$work/gateway-fake.err" >&2
    status=1
  fi
done
exit $status
