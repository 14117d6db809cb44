# shellcheck shell=bash
# What the benchmark scripts share; sourced by bench/run, bench/instructions and bench/fleet, which cd
# to the top of the tree first. Sourcing it makes a scratch directory `work`, removed on exit together
# with every server started through start_server.

token=bench-token
api=/_quarnel/api/v1

work=$(mktemp -d)
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Installs the Debian packages the benchmarks use that are missing.
install_packages() {
  local packages=(hyperfine jq curl time valgrind python3 g++ cmake ninja-build pkg-config ccache libcurl4-openssl-dev
                  libssl-dev nlohmann-json3-dev libfmt-dev libcpp-httplib-dev libidn2-dev libjq-dev)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds quarnel and quarnel-sandbox of the build type $1 in the directory $2; sets
# `quarnel` and `sandbox` to the two programs.
build_programs() {
  cmake -S . -B "$2" -G Ninja -DCMAKE_BUILD_TYPE="$1" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" --target quarnel quarnel-sandbox
  quarnel=$(cd "$2" && pwd)/quarnel
  sandbox=$(cd "$2" && pwd)/quarnel-sandbox
}

# Starts a server that prints "... listening on http://127.0.0.1:PORT ..." and sets `url` to that address.
start_server() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  server_pids+=($!)
  for _ in $(seq 300); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" | head -1 || true)
    [ -n "$url" ] && return
    sleep 0.1
  done
  echo "no server came up:" >&2
  cat "$log" >&2
  exit 1
}

# The answers the benchmarks read, by name: the request target below the API's base.
declare -A answer_of=([sites]="/sites" [requests]="/sites/bench/requests?limit=5000" [tickets]="/sites/bench/tickets"
                      [empty]="/sites/bench/pins")

# Seeds the sandbox with a large instance, records its answers once into $work/answers, and serves them
# from memory (bench/serve.py), so that what is measured is the client and not the server. Sets `url`
# to the replaying server and points quarnel (QUARNEL_CONFIG) at it.
serve_recorded_answers() {
  echo "seeding the sandbox: 2,000 sites, 5,000 request-log entries, 8,000 tickets"
  python3 bench/make_seed.py "$work/seed.json"
  start_server "$work/sandbox.log" "$sandbox" --port 0 --seed "$work/seed.json" --token "$token"
  mkdir -p "$work/answers"
  local index="{" name
  for name in sites requests tickets empty; do
    curl -sf -H "Authorization: Bearer $token" "$url$api${answer_of[$name]}" -o "$work/answers/$name.json"
    index+="\"$api${answer_of[$name]}\": \"$name.json\","
  done
  echo "${index%,}}" >"$work/answers/index.json"
  kill "${server_pids[-1]}"
  start_server "$work/replay.log" python3 bench/serve.py "$work/answers/index.json"
  export QUARNEL_CONFIG=$work/config.json
  "$quarnel" context add bench --url "$url" --token "$token" >/dev/null
}

# quarnel's commands on the recorded answers, named "answer: command", in the order they are reported;
# the empty answer first, since the others are measured beyond it.
quarnel_names=("empty: quarnel pin list" "sites: quarnel site list" "sites: quarnel site list --json"
               "requests: quarnel requests --limit 5000" "requests: quarnel requests --limit 5000 --json"
               "tickets: quarnel ticket list" "tickets: quarnel ticket list --json")
declare -A quarnel_args_of=(
  ["empty: quarnel pin list"]="pin list bench"
  ["sites: quarnel site list"]="site list"
  ["sites: quarnel site list --json"]="site list --json"
  ["requests: quarnel requests --limit 5000"]="requests bench --limit 5000"
  ["requests: quarnel requests --limit 5000 --json"]="requests bench --limit 5000 --json"
  ["tickets: quarnel ticket list"]="ticket list bench"
  ["tickets: quarnel ticket list --json"]="ticket list bench --json"
)
# The command line of each command measured, by name.
declare -A command_of
define_quarnel_commands() {
  local name
  for name in "${quarnel_names[@]}"; do command_of["$name"]="$quarnel ${quarnel_args_of[$name]}"; done
}

# Appends "name<TAB>peak KiB" to the file $1 three times for each command named after it (GNU time).
measure_memory() {
  local out=$1 name
  shift
  for name in "$@"; do
    for _ in 1 2 3; do
      eval "/usr/bin/time -f '%M' -o '$work/rss' ${command_of[$name]}" >/dev/null
      printf '%s\t%s\n' "$name" "$(tail -1 "$work/rss")" >>"$out"
    done
  done
}

# Appends "name<TAB>instructions" to the file $1 for each command named after it: the instructions it
# executes (valgrind --tool=callgrind), which repeat where times do not. Keeps callgrind's output of
# each in callgrind_out_of[name].
declare -A callgrind_out_of
count_instructions() {
  local out=$1 name profile
  shift
  for name in "$@"; do
    profile=$(mktemp -p "$work" callgrind-XXXXXX.out)
    callgrind_out_of["$name"]=$profile
    eval "valgrind --tool=callgrind --callgrind-out-file='$profile' ${command_of[$name]}" >/dev/null \
      2>"$work/callgrind.log" || { echo "$name failed under callgrind:" >&2; cat "$work/callgrind.log" >&2; exit 1; }
    printf '%s\t%s\n' "$name" "$(awk '$1 == "summary:" || $1 == "totals:" {print $2; exit}' "$profile")" >>"$out"
  done
}
