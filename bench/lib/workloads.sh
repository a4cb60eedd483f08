# The workloads W1-W6. Each w<N>_server function runs against the server that
# start_server has just started (SERVER_*, BASE, COOKIE); w<N>_tools runs the tools'
# own anchors. Every figure goes through `record W metric who value [note]`; a value
# of "fails" says the server did not do the work, with the reason in the note.
# shellcheck shell=bash

ACCEPT_ENCODING="Accept-Encoding: gzip, deflate, br"

record() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "${5:-}" >>"$RUN_TSV"
  printf 'bench:   %-3s %-18s %-8s %s %s\n' "$1" "$2" "$3" "$4" "${5:-}" >&2
}

auth_args() {
  AUTH=()
  [[ -n "$COOKIE" ]] && AUTH=(-H "Cookie: $COOKIE")
  return 0
}

median() { python3 "$BENCH/tools.py" median "$@"; }

# calc EXPR: floating-point arithmetic through awk.
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }

mib_of_kib() { calc "$1 / 1024"; }

now() { echo "$EPOCHREALTIME"; }

# W1: the large file whole, then 1 MiB from its middle.
w1_server() {
  local who=$1 url="$BASE/big/big.bin" speeds=() i code got t
  auth_args
  for ((i = 0; i < RUNS; i++)); do
    read -r code got t < <(curl -s -o /dev/null --max-time 120 "${AUTH[@]}" \
      -w '%{http_code} %{size_download} %{time_total}\n' "$url" || echo "000 0 0")
    if [[ "$code" != 200 || "$got" != "$BIG_BYTES" ]]; then
      record W1 download_mib_s "$who" fails "answered $code with $got of $BIG_BYTES bytes"
      speeds=()
      break
    fi
    speeds+=("$(calc "$got / 1048576 / $t")")
  done
  [[ ${#speeds[@]} -gt 0 ]] && record W1 download_mib_s "$who" "$(median "${speeds[@]}")"

  local first=$((BIG_BYTES / 2)) last args=() ttfb=() bad=""
  last=$((first + 1048575))
  for ((i = 0; i < RANGE_READS; i++)); do args+=(-o /dev/null "$url"); done
  while read -r code got t; do
    if [[ "$code" != 206 || "$got" != 1048576 ]]; then bad="answered $code with $got bytes"; fi
    ttfb+=("$(calc "$t * 1000")")
  done < <(curl -s --max-time 60 "${AUTH[@]}" -H "Range: bytes=$first-$last" \
    -w '%{http_code} %{size_download} %{time_starttransfer}\n' "${args[@]}" || true)
  if [[ -n "$bad" || ${#ttfb[@]} -lt 2 ]]; then
    record W1 range_ttfb_ms "$who" fails "${bad:-no answer}"
  else
    record W1 range_ttfb_ms "$who" "$(median "${ttfb[@]:1}")"  # the first one also connects
  fi
}

# W2: the large file uploaded; Celvara as a browser does (multipart/form-data),
# nginx by PUT to its dav module, which writes the body to a file as it arrives.
w2_server() {
  local who=$1 speeds=() i code t stored reason=""
  if [[ -z "$UPLOAD_URL" ]]; then
    record W2 upload_mib_s "$who" n/a "no upload facility"
    return 0
  fi
  auth_args
  reset_peak "$SERVER_PID"
  for ((i = 0; i < RUNS; i++)); do
    rm -rf "${UPLOAD_DIR:?}"/subida.bin
    sync
    if [[ "$who" == celvara ]]; then
      read -r code t < <(curl -s -o "$RUN_DIR/w2-answer" --max-time 300 "${AUTH[@]}" -H 'Expect:' \
        -F "file=@$BIG;filename=subida.bin" -w '%{http_code} %{time_total}\n' "$UPLOAD_URL" ||
        echo "000 0")
      [[ "$code" == 200 ]] && ! grep -q '"success": *true' "$RUN_DIR/w2-answer" &&
        reason="answered 200 without success: $(head -c 200 "$RUN_DIR/w2-answer")"
    else
      read -r code t < <(curl -s -o /dev/null --max-time 300 -H 'Expect:' -T "$BIG" \
        -w '%{http_code} %{time_total}\n' "$UPLOAD_URL/subida.bin" || echo "000 0")
      [[ "$code" == 201 || "$code" == 204 ]] && code=200
    fi
    stored=$(stat -c %s "$UPLOAD_DIR/subida.bin" 2>/dev/null || echo 0)
    [[ "$code" != 200 ]] && reason="answered $code"
    [[ -z "$reason" && "$stored" != "$BIG_BYTES" ]] && reason="stored $stored of $BIG_BYTES bytes"
    [[ -z "$reason" && $i -eq 0 ]] && ! cmp -s "$BIG" "$UPLOAD_DIR/subida.bin" &&
      reason="stored file differs from the one sent"
    if [[ -n "$reason" ]]; then
      record W2 upload_mib_s "$who" fails "$reason"
      speeds=()
      break
    fi
    speeds+=("$(calc "$BIG_BYTES / 1048576 / $t")")
  done
  rm -rf "${UPLOAD_DIR:?}"/subida.bin
  [[ ${#speeds[@]} -gt 0 ]] && record W2 upload_mib_s "$who" "$(median "${speeds[@]}")"
  record W2 peak_mib "$who" "$(mib_of_kib "$(peak_kib "$SERVER_PID")")"
}

w2_tools() {
  local speeds=() i t0 t1
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$RUN_DIR/cp-target"
    sync
    t0=$(now)
    cp "$BIG" "$RUN_DIR/cp-target"
    t1=$(now)
    speeds+=("$(calc "$BIG_BYTES / 1048576 / ($t1 - $t0)")")
  done
  rm -f "$RUN_DIR/cp-target"
  record W2 upload_mib_s cp "$(median "${speeds[@]}")"
}

# W3: the folder of many files; sequential latency and wire size (as a browser asks,
# accepting compression), then requests per second at 16 connections.
w3_server() {
  local who=$1 url="$BASE/list/" i args=() times=() code got hdr t bad="" bytes=0 names
  [[ "$who" == celvara ]] && url="$BASE/list"
  auth_args
  # The page must really list the folder: every name appears in it.
  names=$(curl -s --compressed --max-time 60 "${AUTH[@]}" "$url" | grep -o 'archivo_[0-9]*' | sort -u | wc -l)
  if [[ "$names" != "$LIST_FILES" ]]; then
    record W3 seq_latency_ms "$who" fails "page lists $names of $LIST_FILES files"
    return 0
  fi
  for ((i = 0; i < SEQ_REQUESTS; i++)); do args+=(-o /dev/null "$url"); done
  while read -r code got hdr t; do
    [[ "$code" != 200 ]] && bad="answered $code"
    times+=("$(calc "$t * 1000")")
    bytes=$((got + hdr))
  done < <(curl -s --max-time 120 "${AUTH[@]}" -H "$ACCEPT_ENCODING" \
    -w '%{http_code} %{size_download} %{size_header} %{time_total}\n' "${args[@]}" || true)
  if [[ -n "$bad" || ${#times[@]} -lt 2 ]]; then
    record W3 seq_latency_ms "$who" fails "${bad:-no answer}"
    return 0
  fi
  record W3 seq_latency_ms "$who" "$(median "${times[@]:1}")"
  record W3 wire_bytes "$who" "$bytes"
  run_wrk W3 16 "$who" "$url" -H "$ACCEPT_ENCODING"
}

# run_wrk W CONNECTIONS WHO URL [wrk args...]: rps and p99 of one wrk run.
run_wrk() {
  local w=$1 conns=$2 who=$3 url=$4 out rps p99 requests non2xx errors
  shift 4
  out="$RUN_DIR/wrk-$w-$who.txt"
  auth_args
  timeout $((DURATION + 30)) wrk -t "$WRK_THREADS" -c "$conns" -d "${DURATION}s" --timeout 10s \
    --latency "${AUTH[@]}" "$@" "$url" >"$out" 2>&1 || true
  read -r rps p99 requests non2xx errors < <(python3 "$BENCH/tools.py" wrk "$out")
  if [[ "$rps" == None || "$requests" == 0 ]]; then
    record "$w" rps "$who" fails "wrk: $(tail -1 "$out")"
    return 0
  fi
  local note=""
  [[ "$non2xx" != 0 || "$errors" != 0 ]] && note="$non2xx non-2xx, $errors socket errors of $requests"
  # More than 1 % failed answers: the figure is not of the work asked for.
  if [[ $((non2xx * 100)) -gt "$requests" ]]; then
    record "$w" rps "$who" fails "$note"
    return 0
  fi
  record "$w" rps "$who" "$rps" "$note"
  record "$w" p99_ms "$who" "$p99"
}

# W4: a ZIP of the zipset folder, checked with unzip -t.
w4_server() {
  local who=$1 times=() i code t got out="$RUN_DIR/celvara.zip" entries
  reset_peak "$SERVER_PID"
  auth_args
  for ((i = 0; i < ZIP_RUNS; i++)); do
    rm -f "$out"
    read -r code t got < <(curl -s -o "$out" --max-time 600 "${AUTH[@]}" \
      -H 'Content-Type: application/json' -d '{"paths":["0/zipset"]}' \
      -w '%{http_code} %{time_total} %{size_download}\n' \
      "http://127.0.0.1:$SERVER_PORT/download_batch" || echo "000 0 0")
    if [[ "$code" != 200 ]]; then
      record W4 time_s "$who" fails "answered $code"
      return 0
    fi
    times+=("$t")
  done
  if ! unzip -tq "$out" >"$RUN_DIR/unzip-t.txt" 2>&1; then
    record W4 time_s "$who" fails "unzip -t: $(tail -1 "$RUN_DIR/unzip-t.txt")"
    return 0
  fi
  entries=$(unzip -Z1 "$out" | grep -vc '/$' || true)
  if [[ "$entries" != "$ZIP_FILES" ]]; then
    record W4 time_s "$who" fails "archive holds $entries of $ZIP_FILES files"
    return 0
  fi
  record W4 time_s "$who" "$(python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "${times[@]}")"
  record W4 zip_ratio "$who" "$(calc "$got / $ZIP_TOTAL_BYTES")"
  record W4 peak_mib "$who" "$(mib_of_kib "$(peak_kib "$SERVER_PID")")"
  rm -f "$out"
}

w4_tools() {
  local tool out="$RUN_DIR/tool.zip" i t0 t1 times mem
  for tool in zip bsdtar; do
    times=()
    # bsdtar is the goal's measure and gets Celvara's number of runs; zip -1 is shown.
    local runs=$ZIP_RUNS
    [[ "$tool" == zip ]] && runs=1
    for ((i = 0; i < runs; i++)); do
      rm -f "$out"
      t0=$(now)
      if [[ "$tool" == zip ]]; then
        (cd "$DATA" && timeout 600 /usr/bin/time -f %M -o "$RUN_DIR/mem" zip -1 -r -q "$out" zipset)
      else
        timeout 600 /usr/bin/time -f %M -o "$RUN_DIR/mem" bsdtar --format zip \
          --options zip:compression=deflate,zip:compression-level=1 -cf "$out" -C "$DATA" zipset
      fi
      t1=$(now)
      times+=("$(calc "$t1 - $t0")")
    done
    mem=$(tail -1 "$RUN_DIR/mem")
    record W4 time_s "$tool" "$(python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "${times[@]}")"
    record W4 zip_ratio "$tool" "$(calc "$(stat -c %s "$out") / $ZIP_TOTAL_BYTES")"
    record W4 peak_mib "$tool" "$(mib_of_kib "$mem")"
    rm -f "$out"
  done
}

# W5: a 4 KiB file at 64 connections, signed in.
w5_server() {
  local who=$1 url="$BASE/small/4k.bin"
  run_wrk W5 64 "$who" "$url"
}

# W6: held idle and half-sent connections; fresh clients sign in and fetch.
w6_server() {
  local who=$1 path="/small/4k.bin" user=""
  local out="$RUN_DIR/w6-$who.json"
  if [[ "$who" == celvara ]]; then path="/0/small/4k.bin"; user=bench; fi
  timeout 200 python3 "$BENCH/w6_clients.py" --port "$SERVER_PORT" --path "$path" --user "$user" \
    --held "$W6_HELD" --fresh "$W6_FRESH" >"$out" 2>"$out.err" || true
  w6() { python3 "$BENCH/tools.py" json "$out" "$1" 2>/dev/null; }
  if [[ ! -s "$out" || -z "$(w6 fresh)" || -n "$(w6 error)" ]]; then
    record W6 fetch_median_ms "$who" fails "$(w6 error || tail -1 "$out.err")"
    return 0
  fi
  record W6 failed "$who" "$(w6 failed)" "$(w6 first_error)"
  [[ -n "$user" ]] && record W6 sign_in_median_ms "$who" "$(w6 sign_in_median_ms)"
  record W6 fetch_median_ms "$who" "$(w6 fetch_median_ms)"
  record W6 held_open "$who" "$(w6 held_still_open)"
}
