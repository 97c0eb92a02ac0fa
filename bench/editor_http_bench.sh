#!/usr/bin/env bash
# The editor server's request rate and tail latency against nginx serving
# the same bytes as a file: GET /api/state with the token on the demo phone,
# and the page (GET /), wrk on loopback (-t2 -c32 -d5s), both servers pinned
# to the same four cores and wrk to others; each route's two runs follow
# each other, so a ratio is taken under one load. Goal: at least 0.5x
# nginx's rate, and a p99 at most 3x nginx's.
set -euo pipefail
program=${1:-build/release/app/plinkora}
server_cores=${BENCH_SERVER_CORES:-0-3}
client_cores=${BENCH_CLIENT_CORES:-4-5}
for tool in wrk nginx taskset curl; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "bench: $tool is missing (scripts/setup installs it)"; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
editor_pid=""
nginx_pid=""
cleanup() {
  [[ -n $editor_pid ]] && kill "$editor_pid" 2>/dev/null && wait "$editor_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/start"
taskset -c "$server_cores" "$program" --demo --json --no-open >"$work/start" 2>"$work/editor.err" &
editor_pid=$!
read -r start_line <"$work/start"
port=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["port"])' "$start_line")
token=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["token"])' "$start_line")
url=http://127.0.0.1:$port/api/state
curl -sf -H "X-Plinkora-Token: $token" "$url" >"$work/state.json"
curl -sf "http://127.0.0.1:$port/" >"$work/index.html"

# nginx on a free port, serving the same bytes with the same content type.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/root/api"
cp "$work/state.json" "$work/root/api/state"
cp "$work/index.html" "$work/root/index.html"
cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root;
    location /api/ { default_type application/json; }
    location = / { default_type text/html; }
  }
}
CONF
mkdir -p "$work/tmp"
taskset -c "$server_cores" "$nginx_bin" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/api/state" >/dev/null && break; sleep 0.05; done

run_wrk() {
  taskset -c "$client_cores" wrk -t2 -c32 -d5s --latency "$@"
}
# rate p99(ms) from wrk's report
figures() {
  awk '/Requests\/sec:/ {rate=$2} /^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; p99=v} END {print rate, p99}'
}
echo "load: $(uptime | sed 's/.*load average/load average/')"
# CPU time in clock ticks of a process and its children (nginx's workers).
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)
# rate p99(ms) cpu(us per request)
measured() {
  local pid=$1
  shift
  local before after rate p99
  before=$(cpu_ticks "$pid")
  read -r rate p99 < <(run_wrk "$@" | figures)
  after=$(cpu_ticks "$pid")
  awk -v r="$rate" -v p="$p99" -v t=$((after - before)) -v hz="$ticks_per_second" \
    'BEGIN { printf "%s %s %.1f\n", r, p, t / hz * 1e6 / (r * 5) }'
}
compare() {
  local name=$1 bytes=$2 editor_url=$3 nginx_url=$4
  shift 4
  read -r editor_rate editor_p99 editor_cpu < <(measured "$editor_pid" "$@" "$editor_url")
  read -r nginx_rate nginx_p99 nginx_cpu < <(measured "$nginx_pid" "$nginx_url")
  printf '%s (%s bytes), wrk -t2 -c32 -d5s, servers on cores %s\n' "$name" "$bytes" "$server_cores"
  printf '  plinkora: %10.0f requests/s   p99 %8.3f ms   CPU %6.1f us/request\n' "$editor_rate" "$editor_p99" "$editor_cpu"
  printf '  nginx:    %10.0f requests/s   p99 %8.3f ms   CPU %6.1f us/request\n' "$nginx_rate" "$nginx_p99" "$nginx_cpu"
  awk -v er="$editor_rate" -v nr="$nginx_rate" -v ep="$editor_p99" -v np="$nginx_p99" 'BEGIN {
    rate = er / nr; tail = ep / np
    printf "  rate %.2fx nginx (goal >= 0.5x), p99 %.2fx nginx (goal <= 3x)\n", rate, tail
  }'
}
compare "GET /api/state" "$(wc -c <"$work/state.json")" "$url" "http://127.0.0.1:$nginx_port/api/state" \
  -H "X-Plinkora-Token: $token"
compare "GET /" "$(wc -c <"$work/index.html")" "http://127.0.0.1:$port/" "http://127.0.0.1:$nginx_port/"
