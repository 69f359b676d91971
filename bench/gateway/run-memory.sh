#!/usr/bin/env bash
# The gateway's resident memory after large answers and large refused bodies, in
# bounded steps against the fake Bedrock on 127.0.0.1:
#   idle       started, one small answer served;
#   large      25 whole answers of 4 MiB each, one after another;
#   evicted    1,100 small answers, which push the large ones out of the log store;
#   refused    50 concurrent bodies of 10 MiB that are not JSON (each refused with
#              400 once read), then a second's rest.
# Prints the resident size (VmRSS) after each step and the log store's live text
# (the messages of the entries it still holds: the last 1,000 lines the log echo
# wrote, at most 64 MiB), and the target: after the last step, at most twice idle
# plus that text. Builds nothing: give the build folder in BUILD_DIR (default
# build/release); GATEWAY=<path> measures another build of velkora-gateway;
# VELKORA_THREADS is handed on (unset: one loop per CPU, the case that retains the
# most). About half a minute. Exit status 1 when a step failed (a refused answer,
# a crash), not when a figure misses its target.
set -euo pipefail
source "$(dirname "$0")/../processes.sh"
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build/release}
gateway=${GATEWAY:-$BUILD_DIR/velkora-gateway}
fake=$BUILD_DIR/tests/support/fake_bedrock/fake-bedrock
require_built bench/gateway/run-memory "$gateway" "$fake"
for tool in curl python3; do
  command -v "$tool" >/dev/null || {
    echo "bench/gateway/run-memory: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

access_key=AKIDGATEWAYMEMORY001
secret_key=gatewayMemorySecretKeyForTheFakeOnly01
region=us-west-2
model=anthropic.claude-3-haiku-20240307-v1:0

mkdir -p "$work/home" "$work/aws" "$work/config/velkora"
printf '[profile bench]\nregion = %s\n' "$region" >"$work/aws/config"
printf '[bench]\naws_access_key_id = %s\naws_secret_access_key = %s\n' "$access_key" "$secret_key" \
  >"$work/aws/credentials"
chmod 600 "$work/aws/credentials"
printf '{"WebServerModule":{"port":0},"AWSBedrockModule":{"authMethod":"Profile","profileName":"bench","region":"%s"}}\n' \
  "$region" >"$work/config/velkora/defaults.json"

"$fake" --access-key "$access_key" --secret-key "$secret_key" --region "$region" \
  >"$work/fake.out" 2>"$work/fake.err" </dev/null &
pids+=($!)
fake_port=$(wait_for_match "$work/fake.out" 5 '^PORT [0-9]+' | cut -d' ' -f2) || {
  echo "bench/gateway/run-memory: fake-bedrock did not start" >&2
  exit 1
}

env -u AWS_PROFILE -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY -u AWS_SESSION_TOKEN \
  -u AWS_ENDPOINT_URL -u AWS_REGION -u AWS_DEFAULT_REGION -u DBUS_SESSION_BUS_ADDRESS \
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  AWS_CONFIG_FILE="$work/aws/config" AWS_SHARED_CREDENTIALS_FILE="$work/aws/credentials" \
  AWS_ENDPOINT_URL_BEDROCK_RUNTIME="http://127.0.0.1:$fake_port" \
  "$gateway" >"$work/gateway.out" 2>"$work/gateway.err" </dev/null &
gateway_pid=$!
pids+=("$gateway_pid")
port=$(wait_for_match "$work/gateway.err" 10 'WebServer started: 127\.0\.0\.1:[0-9]+' | sed 's/.*://') || {
  echo "bench/gateway/run-memory: velkora-gateway did not start" >&2
  cat "$work/gateway.err" >&2
  exit 1
}
url="http://127.0.0.1:$port/v1/chat/completions"

# The request bodies: a 4 MiB prompt (answered "Echo: " and the prompt), a small one,
# and 10 MiB that are not JSON.
python3 - "$work" "$model" <<'EOF'
import json, sys
work, model = sys.argv[1], sys.argv[2]
def body(prompt):
    return json.dumps({"model": model, "messages": [{"role": "user", "content": prompt}]})
open(f"{work}/large.json", "w").write(body("x" * (4 * 1024 * 1024)))
open(f"{work}/small.json", "w").write(body("a small question"))
open(f"{work}/refused.bin", "w").write("y" * (10 * 1024 * 1024))
EOF

resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$gateway_pid/status"; }
status=0
post() {  # body-file count -> fails unless every answer is 200
  local config="$work/curl.conf" i
  : >"$config"
  for ((i = 0; i < $2; i++)); do
    printf 'url = "%s"\noutput = "/dev/null"\n' "$url" >>"$config"
  done
  local codes
  codes=$(curl -s -K "$config" -H 'Content-Type: application/json' --data-binary @"$1" \
    -w '%{http_code}\n' | sort | uniq -c)
  if [[ $codes != *" $2 200" ]]; then
    echo "bench/gateway/run-memory: expected $2 answers of 200, got: $codes" >&2
    status=1
  fi
}

post "$work/small.json" 1
sleep 1
idle=$(resident_kib)
post "$work/large.json" 25
sleep 1
large=$(resident_kib)
post "$work/small.json" 1100
sleep 1
evicted=$(resident_kib)
refused_pids=()
for ((i = 0; i < 50; i++)); do
  curl -s -o /dev/null -w '%{http_code}\n' -H 'Content-Type: application/json' \
    --data-binary @"$work/refused.bin" "$url" >"$work/code.$i" &
  refused_pids+=($!)
done
for pid in "${refused_pids[@]}"; do wait "$pid" || true; done
if [[ $(cat "$work"/code.* | sort -u) != 400 ]]; then
  echo "bench/gateway/run-memory: the 10 MiB bodies were not all refused with 400:" \
    "$(cat "$work"/code.* | sort | uniq -c)" >&2
  status=1
fi
sleep 1
refused=$(resident_kib)
if ! kill -0 "$gateway_pid" 2>/dev/null; then
  echo "bench/gateway/run-memory: velkora-gateway ended" >&2
  exit 1
fi

# The log store's live text: the messages of the last 1,000 lines, newest first, up to
# 64 MiB ("<time> <level> <source>: <message>").
live=$(tail -n 1000 "$work/gateway.err" | tac | awk '
  { sub(/^[^ ]+ [^ ]+ [^:]+: /, ""); n = length($0)
    if (total + n > 64 * 1024 * 1024) exit
    total += n }
  END { printf "%d", total / 1024 }')
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$gateway_pid/status")

echo "bench/gateway/run-memory: velkora-gateway, $(nproc) CPUs, VELKORA_THREADS=${VELKORA_THREADS:-unset}, $(date -u +%FT%TZ)"
printf '  %-44s %8s MiB\n' \
  "idle (one small answer)" "$((idle / 1024))" \
  "after 25 whole answers of 4 MiB" "$((large / 1024))" \
  "after 1,100 small answers (eviction)" "$((evicted / 1024))" \
  "after 50 concurrent refused 10 MiB bodies" "$((refused / 1024))"
printf '  %-44s %8s KiB\n' "log store's live text" "$live"
printf '  %-44s %8s MiB\n' "peak (VmHWM)" "$((peak / 1024))"
limit=$((2 * (idle + live)))
verdict=met
((refused <= limit)) || verdict=MISSED
printf '  target: at most 2 x (idle + live text) = %s MiB; now %s MiB (%s x idle+live): %s\n' \
  "$((limit / 1024))" "$((refused / 1024))" \
  "$(awk -v r="$refused" -v b="$((idle + live))" 'BEGIN { printf "%.2f", r / b }')" "$verdict"
exit $status
