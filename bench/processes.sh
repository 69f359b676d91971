# Sourced by the load benchmarks that start programs of their own: `work`, a temporary
# folder, and `pids`, the processes started (add each one's pid), are ended and removed
# on exit, on Ctrl-C and on TERM; with the checks and waits those benchmarks share.
work=$(mktemp -d)
pids=()
end_started_processes() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap end_started_processes EXIT
trap 'exit 130' INT TERM

# Exits with 1 unless every program named is built; $1 names the benchmark in the message.
require_built() {  # benchmark program...
  local benchmark=$1 program
  shift
  for program in "$@"; do
    if [[ ! -x $program ]]; then
      echo "$benchmark: $program is not built (build the release preset first)" >&2
      exit 1
    fi
  done
}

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
