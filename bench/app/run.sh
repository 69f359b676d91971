#!/usr/bin/env bash
# The desktop application against the headless program, side by side in one run on
# 127.0.0.1 with the fake Bedrock answering at once: 100 concurrent streamed answers of
# 1,000 pieces each, every piece logged into the growing log entry of its answer.
#   - throughput: pieces per second through velkora (window open, console visible,
#     in a private X server) vs through velkora-gateway; target >= 0.9x;
#   - the UI thread's busy share while the streams run: its CPU time (the main
#     thread's schedstat) over the wall time of the run; target < 10 %.
# Three rounds alternate between the two programs; the best round of each counts.
# Builds nothing: give the build folder in BUILD_DIR (default build/release). Ends
# every process it started. Exit status 1 when a measurement failed (incomplete
# streams, a program that died), not when a figure misses its target.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -z ${VELKORA_BENCH_DISPLAY:-} ]]; then
  VELKORA_BENCH_DISPLAY=1 exec scripts/with-xvfb.sh "$0" "$@"
fi

BUILD_DIR=${BUILD_DIR:-build/release}
gateway=$BUILD_DIR/velkora-gateway
app=$BUILD_DIR/bin/velkora
fake=$BUILD_DIR/tests/support/fake_bedrock/fake-bedrock
load=$BUILD_DIR/bench/app/stream_load
source bench/processes.sh
require_built bench/app "$gateway" "$app" "$fake" "$load"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

access_key=AKIDAPPBENCH00000001
secret_key=appBenchSecretKeyForTheFakeOnly000001
region=us-west-2
streams=100
pieces=1000

read -r load1 _ </proc/loadavg
echo "bench/app: $(nproc) cores, load average $load1 at the start, build $BUILD_DIR, $(date -u +%FT%TZ)"

"$fake" --access-key "$access_key" --secret-key "$secret_key" --region "$region" \
  >"$work/fake.out" 2>"$work/fake.err" </dev/null &
pids+=($!)
fake_port=$(wait_for_match "$work/fake.out" 5 '^PORT [0-9]+' | cut -d' ' -f2) || {
  echo "bench/app: fake-bedrock did not start" >&2; cat "$work/fake.err" >&2; exit 1; }

gateway_port=$(free_port)
app_port=$(free_port)
for name in gateway app; do
  mkdir -p "$work/$name/config/velkora" "$work/$name/runtime" "$work/$name/home"
  chmod 700 "$work/$name/runtime"
  port_var=${name}_port
  printf '{"WebServerModule":{"port":%s},"AWSBedrockModule":{"authMethod":"Profile","profileName":"","region":"%s"}}\n' \
    "${!port_var}" "$region" >"$work/$name/config/velkora/defaults.json"
done
run_env() {  # name
  echo env -u AWS_PROFILE -u AWS_SESSION_TOKEN -u AWS_ENDPOINT_URL -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$work/$1/home" XDG_CONFIG_HOME="$work/$1/config" XDG_RUNTIME_DIR="$work/$1/runtime" \
    AWS_CONFIG_FILE="$work/none" AWS_SHARED_CREDENTIALS_FILE="$work/none" \
    AWS_ACCESS_KEY_ID="$access_key" AWS_SECRET_ACCESS_KEY="$secret_key" \
    AWS_ENDPOINT_URL_BEDROCK_RUNTIME="http://127.0.0.1:$fake_port"
}

$(run_env gateway) "$gateway" >"$work/gateway.out" 2>"$work/gateway.err" </dev/null &
gateway_pid=$!
pids+=("$gateway_pid")
$(run_env app) "$app" >"$work/app.out" 2>"$work/app.err" </dev/null &
app_pid=$!
pids+=("$app_pid")

serving() { curl -sf "http://127.0.0.1:$1/v1/models" -o /dev/null; }
for ((i = 0; i < 1000; i++)); do
  serving "$gateway_port" && serving "$app_port" && break
  sleep 0.02
done
serving "$gateway_port" || { echo "bench/app: velkora-gateway does not serve" >&2; cat "$work/gateway.err" >&2; exit 1; }
serving "$app_port" || { echo "bench/app: velkora does not serve" >&2; cat "$work/app.err" >&2; exit 1; }
if command -v xdotool >/dev/null && [[ -z $(xdotool search --onlyvisible --name '^Velkora by Quorvane$' 2>/dev/null) ]]; then
  echo "bench/app: the velkora window is not shown" >&2
  exit 1
fi

# CPU time of the UI (main) thread in nanoseconds.
ui_cpu_ns() { cut -d' ' -f1 "/proc/$app_pid/task/$app_pid/schedstat"; }
now_ns() { date +%s%N; }

status=0
best_gateway=0
best_app=0
best_busy=""
for round in 1 2 3; do
  # A warm-up-free round each: the fake answers at once, the measure is the gateway's work.
  read -r g_seconds g_pieces _ g_complete < <("$load" --port "$gateway_port" --streams $streams --pieces $pieces) || status=1
  cpu0=$(ui_cpu_ns); t0=$(now_ns)
  read -r a_seconds a_pieces _ a_complete < <("$load" --port "$app_port" --streams $streams --pieces $pieces) || status=1
  cpu1=$(ui_cpu_ns); t1=$(now_ns)
  g_rate=$(awk -v p="$g_pieces" -v s="$g_seconds" 'BEGIN { printf "%.0f", p / s }')
  a_rate=$(awk -v p="$a_pieces" -v s="$a_seconds" 'BEGIN { printf "%.0f", p / s }')
  busy=$(awk -v c=$((cpu1 - cpu0)) -v w=$((t1 - t0)) 'BEGIN { printf "%.1f", 100 * c / w }')
  printf '  round %d: velkora-gateway %9s pieces/s (%d/%d streams complete)   velkora %9s pieces/s (%d/%d)   UI thread busy %5s %%\n' \
    "$round" "$g_rate" "$g_complete" $streams "$a_rate" "$a_complete" $streams "$busy"
  ((g_rate > best_gateway)) && best_gateway=$g_rate
  if ((a_rate > best_app)); then best_app=$a_rate; fi
  if [[ -z $best_busy ]] || awk -v a="$busy" -v b="$best_busy" 'BEGIN { exit !(a > b) }'; then best_busy=$busy; fi
done

echo
echo "bench/app: $streams concurrent streams x $pieces pieces, best of 3 rounds each"
awk -v g="$best_gateway" -v a="$best_app" -v b="$best_busy" 'BEGIN {
  r = a / g
  printf "  %-48s %10.0f pieces/s\n", "velkora-gateway (headless)", g
  printf "  %-48s %10.0f pieces/s\n", "velkora (window open, console visible)", a
  printf "  %-48s %10.3f x    target >= 0.9 x   %s\n", "velkora / velkora-gateway throughput", r, (r >= 0.9 ? "MET" : "MISSED")
  printf "  %-48s %10.1f %%    target < 10 %%    %s   (highest of the rounds)\n", "UI thread busy share of the wall time", b, (b < 10 ? "MET" : "MISSED")
}'

for pid in "$gateway_pid" "$app_pid"; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "bench/app: a program died during the run" >&2
    tail -n 20 "$work/gateway.err" "$work/app.err" >&2
    status=1
  fi
done
read -r load1 _ </proc/loadavg
echo "bench/app: load average $load1 at the end"
exit $status
