#!/usr/bin/env bash
# The gateway measured side by side, in one run, on 127.0.0.1, against the fake
# Bedrock (which answers at once unless told to pace its pieces):
#   (1) added latency of a whole chat answer: gateway vs the same signed request
#       sent straight to the fake, 64 concurrent keep-alive clients;
#   (2) GET /v1/models requests per second at 64 connections (wrk) vs nginx
#       serving the same bytes as a static file;
#   (3) 1,000 concurrent streams of 200 pieces: byte-exact, gateway resident
#       memory per open stream, and the time to first byte added, from short
#       probe streams sent alternately through the gateway and straight to the
#       fake while all 1,000 are open;
#   (4) resident memory at idle and start-up time to the first served request.
# Every figure is printed with its target and the ratio. Builds nothing: give the
# build folder in BUILD_DIR (default build/release). Ends every process it started
# and removes its temporary folders; the whole run stays under three minutes.
# Exit status 1 when a measurement failed (wrong bytes, failed requests, a crash),
# not when a figure misses its target.
set -euo pipefail
source "$(dirname "$0")/../nginx-static.sh"
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build/release}
gateway=$BUILD_DIR/velkora-gateway
fake=$BUILD_DIR/tests/support/fake_bedrock/fake-bedrock
load=$BUILD_DIR/bench/gateway/gateway_load
for program in "$gateway" "$fake" "$load"; do
  if [[ ! -x $program ]]; then
    echo "bench/gateway: $program is not built (build the release preset first)" >&2
    exit 1
  fi
done
for tool in wrk nginx curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/gateway: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
nginx_bin=$(command -v nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# 1,000 streams need ~2,000 descriptors in the gateway and 1,000 in the driver and the fake.
if [[ $(ulimit -n) != unlimited && $(ulimit -n) -lt 8192 ]]; then
  ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
fi

# Waits up to $2 seconds for the extended regex $3 in file $1 and prints the match.
wait_for_match() {
  local file=$1 seconds=$2 pattern=$3 i match
  for ((i = 0; i < seconds * 100; i++)); do
    match=$(grep -Eo "$pattern" "$file" 2>/dev/null | head -n1 || true)
    if [[ -n $match ]]; then
      echo "$match"
      return 0
    fi
    sleep 0.01
  done
  return 1
}

# Test keys the fake accepts; they sign requests to 127.0.0.1 only.
access_key=AKIDGATEWAYBENCH0001
secret_key=gatewayBenchSecretKeyForTheFakeOnly0001
region=us-west-2
model=anthropic.claude-3-haiku-20240307-v1:0

mkdir -p "$work/home" "$work/aws" "$work/config/velkora" "$work/startup/velkora" "$work/www/v1" \
  "$work/nginx/tmp"
chmod 755 "$work" "$work/www" "$work/www/v1"  # nginx's workers may run as another user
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

read -r load1 _ </proc/loadavg
echo "bench/gateway: $(nproc) cores, load average $load1 at the start, build $BUILD_DIR, $(date -u +%FT%TZ)"
if awk -v l="$load1" -v n="$(nproc)" 'BEGIN { exit !(l > n / 4) }'; then
  echo "bench/gateway: note: the machine is busy with other work; latencies below include its contention"
fi

"$fake" --access-key "$access_key" --secret-key "$secret_key" --region "$region" \
  >"$work/fake.out" 2>"$work/fake.err" </dev/null &
pids+=($!)
fake_port=$(wait_for_match "$work/fake.out" 5 '^PORT [0-9]+' | cut -d' ' -f2) || {
  echo "bench/gateway: fake-bedrock did not start" >&2
  cat "$work/fake.err" >&2
  exit 1
}

# The gateway's environment: its own settings folder and AWS files, nothing of the
# user's, and Bedrock Runtime at the fake.
gateway_env=(env -u AWS_PROFILE -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY -u AWS_SESSION_TOKEN
  -u AWS_ENDPOINT_URL -u AWS_REGION -u AWS_DEFAULT_REGION -u DBUS_SESSION_BUS_ADDRESS
  HOME="$work/home"
  AWS_CONFIG_FILE="$work/aws/config" AWS_SHARED_CREDENTIALS_FILE="$work/aws/credentials"
  AWS_ENDPOINT_URL_BEDROCK_RUNTIME="http://127.0.0.1:$fake_port")

status=0

# (4) first, before anything has warmed the caches: repeated cold starts on a known port.
startup_port=$("$load" free-port)
settings "$startup_port" >"$work/startup/velkora/defaults.json"
timeout 60 "${gateway_env[@]}" XDG_CONFIG_HOME="$work/startup" \
  "$load" startup --port "$startup_port" --runs 5 -- "$gateway" >"$work/4.txt" || status=1

"${gateway_env[@]}" XDG_CONFIG_HOME="$work/config" "$gateway" >"$work/gateway.out" 2>"$work/gateway.err" </dev/null &
gateway_pid=$!
pids+=("$gateway_pid")
gateway_port=$(wait_for_match "$work/gateway.err" 10 'WebServer started: 127\.0\.0\.1:[0-9]+' | sed 's/.*://') || {
  echo "bench/gateway: velkora-gateway did not start" >&2
  cat "$work/gateway.out" "$work/gateway.err" >&2
  exit 1
}

# (3) next, on a gateway that has served one stream only, so the memory it grows
# while the streams are open is theirs and not reused from earlier phases.
timeout 90 "$load" streams --gateway "$gateway_port" --fake "$fake_port" --access-key "$access_key" \
  --secret-key "$secret_key" --region "$region" --model "$model" --pid "$gateway_pid" \
  --streams 1000 --pieces 200 --piece-ms 25 --ramp-ms 1000 >"$work/3.txt" || status=1

# (1)
timeout 60 "$load" latency --gateway "$gateway_port" --fake "$fake_port" --access-key "$access_key" \
  --secret-key "$secret_key" --region "$region" --model "$model" --clients 64 --seconds 4 \
  >"$work/1.txt" || status=1

# (2) nginx serves exactly the bytes the gateway answers, from a static file, with the
# configuration bench/http uses too.
curl -sf "http://127.0.0.1:$gateway_port/v1/models" -o "$work/www/v1/models"
nginx_port=$("$load" free-port)
write_nginx_static_config "$work" "$nginx_port"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" </dev/null &
pids+=($!)
for ((i = 0; i < 500; i++)); do
  curl -sf "http://127.0.0.1:$nginx_port/v1/models" -o "$work/nginx-models" 2>/dev/null && break
  sleep 0.01
done
if ! cmp -s "$work/www/v1/models" "$work/nginx-models"; then
  echo "bench/gateway: nginx does not serve the model list" >&2
  cat "$work/nginx/error.log" >&2 || true
  exit 1
fi

# Requests per second, p99 latency in ms and the count of non-2xx answers of one wrk run.
wrk_run() {  # port seconds
  wrk -t4 -c64 -d"$2"s --latency "http://127.0.0.1:$1/v1/models" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /^Requests\/sec:/ { rps = $2 }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad = $NF }
    END { printf "%s %s %d\n", rps, p99, bad + 0 }'
}
wrk_run "$gateway_port" 1 >/dev/null
wrk_run "$nginx_port" 1 >/dev/null
read -r gw_rps gw_p99 gw_bad < <(wrk_run "$gateway_port" 5)
read -r ng_rps ng_p99 ng_bad < <(wrk_run "$nginx_port" 5)
awk -v g="$gw_rps" -v n="$ng_rps" -v gp="$gw_p99" -v np="$ng_p99" -v gb="$gw_bad" -v nb="$ng_bad" \
  -v bytes="$(wc -c <"$work/www/v1/models")" 'BEGIN {
  printf "(2) GET /v1/models (%d bytes), wrk 4 threads, 64 connections, 5 s each\n", bytes
  printf "  gateway: %10.0f req/s  p99 %.3f ms  (non-2xx %d)\n", g, gp, gb
  printf "  nginx:   %10.0f req/s  p99 %.3f ms  (non-2xx %d)\n", n, np, nb
  r = g / n
  printf "  %-44s %10.3f %-5s target >= 0.8 x  (%.2fx of target)  %s\n", "gateway/nginx requests per second", r, "x", r / 0.8, (r >= 0.8 ? "MET" : "MISSED")
  printf "  %-44s %10.3f x (no target)\n", "gateway/nginx p99 latency", gp / np
}' >"$work/2.txt"
if [[ $gw_bad != 0 ]]; then status=1; fi

for part in 1 2 3 4; do
  echo
  cat "$work/$part.txt"
done

read -r load1 _ </proc/loadavg
echo
echo "bench/gateway: load average $load1 at the end"
if ! kill -0 "$gateway_pid" 2>/dev/null; then
  echo "bench/gateway: velkora-gateway died during the run; the end of its standard error:" >&2
  tail -n 20 "$work/gateway.err" >&2
  status=1
fi
exit $status
