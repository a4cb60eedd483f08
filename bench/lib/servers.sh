# Starting and stopping the servers under test, each on a free loopback port with its
# own configuration in the run's temporary folder. Every process started here is
# recorded in STARTED and ended by its id (stop_server, or cleanup on exit).
# shellcheck shell=bash

STARTED=()

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_http URL: true once the server answers anything at URL (10 s at most).
wait_http() {
  local url=$1 i
  for ((i = 0; i < 100; i++)); do
    curl -s -o /dev/null --max-time 1 "$url" && return 0
    sleep 0.1
  done
  return 1
}

# stop_pid PID: TERM, then KILL after 5 s; only for ids this run started.
stop_pid() {
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

cleanup_started() {
  local pid
  for pid in "${STARTED[@]}"; do stop_pid "$pid"; done
  STARTED=()
}

# Peak memory (VmHWM) of a process and its children, in KiB; reset_peak makes the
# current size the new peak, so one workload's figure is its own.
peak_kib() {
  local pid=$1 max=0 p v
  for p in "$pid" $(pgrep -P "$pid" 2>/dev/null); do
    v=$(awk '/^VmHWM:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    [[ -n "$v" && "$v" -gt "$max" ]] && max=$v
  done
  echo "$max"
}

reset_peak() {
  local pid=$1 p
  for p in "$pid" $(pgrep -P "$pid" 2>/dev/null); do
    echo 5 >"/proc/$p/clear_refs" 2>/dev/null || true
  done
}

# Each start_* sets SERVER_PID, SERVER_PORT, BASE (URL prefix of the data folder),
# UPLOAD_URL (or empty), COOKIE (a Cookie header value, or empty) and SERVER_DIR.

start_celvara() {
  SERVER_DIR=$(mktemp -d "$RUN_DIR/celvara.XXXX")
  SERVER_PORT=$(free_port)
  # Beside the data directory, not in it: the server refuses any share that reaches it.
  mkdir -p "$SERVER_DIR-uploads"
  cp "$CELVARA_BIN" "$SERVER_DIR/celvara"
  # A config.json beside the executable makes its folder the data directory.
  cat >"$SERVER_DIR/config.json" <<EOF
{"port": $SERVER_PORT, "users": [{"username": "bench", "password": "bench", "folders": [
  {"path": "$DATA", "allow_uploads": true},
  {"path": "$SERVER_DIR-uploads", "allow_uploads": true}]}]}
EOF
  (cd "$SERVER_DIR" && exec ./celvara --run-server) >"$SERVER_DIR/server.log" 2>&1 &
  SERVER_PID=$!
  STARTED+=("$SERVER_PID")
  BASE="http://127.0.0.1:$SERVER_PORT/0"
  UPLOAD_URL="http://127.0.0.1:$SERVER_PORT/upload/1"
  UPLOAD_DIR="$SERVER_DIR-uploads"
  COOKIE=""
  wait_http "http://127.0.0.1:$SERVER_PORT/login" || return 1
  local jar="$SERVER_DIR/cookies" code
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -c "$jar" \
    -d username=bench -d password=bench "http://127.0.0.1:$SERVER_PORT/login")
  [[ "$code" == 302 ]] || { echo "bench: celvara sign-in answered $code" >&2; return 1; }
  COOKIE=$(awk '!/^#[^H]/ && NF >= 7 {print $6 "=" $7}' "$jar" | tail -1)
  [[ -n "$COOKIE" ]]
}

start_nginx() {
  SERVER_DIR=$(mktemp -d "$RUN_DIR/nginx.XXXX")
  SERVER_PORT=$(free_port)
  mkdir -p "$SERVER_DIR/uploads/upload" "$SERVER_DIR/tmp"
  local user_line=""
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  # Debian's defaults (sendfile, tcp_nopush, gzip for HTML, an access log), one
  # worker per usable core, plus autoindex and a PUT location that writes the body
  # to a file (the dav module) for the upload workload.
  cat >"$SERVER_DIR/nginx.conf" <<EOF
$user_line
worker_processes $CORES;
pid $SERVER_DIR/nginx.pid;
error_log $SERVER_DIR/error.log warn;
daemon off;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $SERVER_DIR/access.log;
  gzip on;
  client_body_temp_path $SERVER_DIR/tmp/body;
  proxy_temp_path $SERVER_DIR/tmp/proxy;
  fastcgi_temp_path $SERVER_DIR/tmp/fastcgi;
  uwsgi_temp_path $SERVER_DIR/tmp/uwsgi;
  scgi_temp_path $SERVER_DIR/tmp/scgi;
  server {
    listen 127.0.0.1:$SERVER_PORT;
    root $DATA;
    location / { autoindex on; }
    location /upload/ {
      root $SERVER_DIR/uploads;
      dav_methods PUT;
      client_max_body_size 0;
      client_body_temp_path $SERVER_DIR/uploads/tmp;
    }
  }
}
EOF
  mkdir -p "$SERVER_DIR/uploads/tmp"
  nginx -p "$SERVER_DIR" -c "$SERVER_DIR/nginx.conf" >"$SERVER_DIR/server.log" 2>&1 &
  SERVER_PID=$!
  STARTED+=("$SERVER_PID")
  BASE="http://127.0.0.1:$SERVER_PORT"
  UPLOAD_URL="http://127.0.0.1:$SERVER_PORT/upload"
  UPLOAD_DIR="$SERVER_DIR/uploads/upload"
  COOKIE=""
  wait_http "$BASE/"
}

start_caddy() {
  SERVER_DIR=$(mktemp -d "$RUN_DIR/caddy.XXXX")
  SERVER_PORT=$(free_port)
  cat >"$SERVER_DIR/Caddyfile" <<EOF
{
  admin off
  auto_https off
}
http://127.0.0.1:$SERVER_PORT {
  bind 127.0.0.1
  root * $DATA
  file_server browse
}
EOF
  XDG_DATA_HOME="$SERVER_DIR/data" XDG_CONFIG_HOME="$SERVER_DIR/config" HOME="$SERVER_DIR" \
    caddy run --config "$SERVER_DIR/Caddyfile" --adapter caddyfile >"$SERVER_DIR/server.log" 2>&1 &
  SERVER_PID=$!
  STARTED+=("$SERVER_PID")
  BASE="http://127.0.0.1:$SERVER_PORT"
  UPLOAD_URL=""
  UPLOAD_DIR=""
  COOKIE=""
  wait_http "$BASE/"
}

# start_server NAME; false (with the log shown) when it does not come up.
start_server() {
  local name=$1
  if ! "start_$name"; then
    echo "bench: $name did not start; its log:" >&2
    tail -20 "$SERVER_DIR/server.log" >&2 || true
    stop_server
    return 1
  fi
}

# Several servers may be up at once: save_server keeps the current one's settings
# under its name, use_server makes them current again.
declare -gA S_PID S_PORT S_BASE S_UPLOAD_URL S_UPLOAD_DIR S_COOKIE S_DIR
save_server() {
  S_PID[$1]=$SERVER_PID S_PORT[$1]=$SERVER_PORT S_BASE[$1]=$BASE S_UPLOAD_URL[$1]=$UPLOAD_URL
  S_UPLOAD_DIR[$1]=$UPLOAD_DIR S_COOKIE[$1]=$COOKIE S_DIR[$1]=$SERVER_DIR
}
use_server() {
  SERVER_PID=${S_PID[$1]} SERVER_PORT=${S_PORT[$1]} BASE=${S_BASE[$1]} UPLOAD_URL=${S_UPLOAD_URL[$1]}
  UPLOAD_DIR=${S_UPLOAD_DIR[$1]} COOKIE=${S_COOKIE[$1]} SERVER_DIR=${S_DIR[$1]}
}

stop_server() {
  [[ -n "${SERVER_PID:-}" ]] || return 0
  stop_pid "$SERVER_PID"
  local kept=() pid
  for pid in "${STARTED[@]}"; do [[ "$pid" != "$SERVER_PID" ]] && kept+=("$pid"); done
  STARTED=("${kept[@]}")
  SERVER_PID=""
}
