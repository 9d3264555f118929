#!/usr/bin/env bash
# Helpers the service benchmarks source: free ports, a private service instance with
# logging off, and page requests sent with curl. Callers set a trap that runs
# kv_bench_cleanup on every exit path.

kv_bench_work=""     # the mktemp folder of this run
kv_service_pid=""
kv_service_port=""   # the first of the service's three ports
kv_helper_pids=()    # other servers this run started

# kv_bench_init: the run's scratch folder; everything the run makes lives there.
kv_bench_init() {
  kv_bench_work=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench.XXXXXX")
}

# kv_stop_process PID: SIGTERM, then SIGKILL if it has not ended within 10 s.
kv_stop_process() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}

kv_bench_cleanup() {
  local pid
  [ -n "$kv_service_pid" ] && kv_stop_process "$kv_service_pid"
  kv_service_pid=""
  for pid in "${kv_helper_pids[@]}"; do kv_stop_process "$pid"; done
  kv_helper_pids=()
  [ -n "$kv_bench_work" ] && rm -rf "$kv_bench_work"
  kv_bench_work=""
}

# kv_port_in_use PORT: true when something answers on 127.0.0.1 or ::1.
kv_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}

# kv_free_ports N: N distinct free ports from 20000-59999, chosen at random.
kv_free_ports() {
  local wanted=$1 chosen=() port
  while ((${#chosen[@]} < wanted)); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    [[ " ${chosen[*]} " == *" $port "* ]] && continue
    kv_port_in_use "$port" || chosen+=("$port")
  done
  echo "${chosen[@]}"
}

# kv_port_listening PORT [tcp|tcp6]: true when a socket listens on PORT, seen in
# /proc/net without connecting to it (a connection would cost the server memory).
kv_port_listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" '$2 ~ port "$" && $4 == "0A" { found = 1 } END { exit !found }' "/proc/net/${2:-tcp}"
}

# kv_service_start BUILD_DIR: starts the service in the scratch folder on three free
# ports and waits until its last listener (IPv6 on the third port) is up. The first start
# in a scratch folder makes the TLS credentials.
kv_service_start() {
  local build=$1 root="$kv_bench_work/service" ports i lastFamily=tcp6
  [ -r /proc/net/tcp6 ] || lastFamily=tcp # no IPv6: the IPv4 listener is the last
  mkdir -p "$root/etc" "$root/data"
  read -r -a ports <<<"$(kv_free_ports 3)"
  KORAVELTRA_DATA_DIR="$root/data" KORAVELTRA_SYSCONF_DIR="$root/etc" KORAVELTRA_LOCK_DIR="$root" \
    XDG_RUNTIME_DIR="$root" KORAVELTRA_PORTS="port=${ports[*]}" \
    "$build/bin/KoraVeltra" >"$root/stdout" 2>&1 &
  kv_service_pid=$!
  kv_service_port=${ports[0]}
  for ((i = 0; i < 300; i++)); do
    kill -0 "$kv_service_pid" 2>/dev/null || { echo "service ended at start:" >&2; cat "$root/stdout" >&2; return 1; }
    kv_port_listening "${ports[2]}" "$lastFamily" && return 0
    sleep 0.1
  done
  echo "service did not listen on ${ports[2]} within 30 s" >&2
  return 1
}

# kv_service_stop: SIGTERM to the service, waiting for its end.
kv_service_stop() {
  [ -n "$kv_service_pid" ] && kv_stop_process "$kv_service_pid"
  kv_service_pid=""
}

# The TLS credentials the service made at its first start.
kv_service_tls_folder() { echo "$kv_bench_work/service/data/KoraVeltra/tls"; }

# kv_form_body JSON: the POST body a page sends, Parameter=<base64 with + / = escaped>.
kv_form_body() {
  printf 'Parameter=%s' "$(printf '%s' "$1" | base64 -w0 | sed 's/+/%2B/g; s#/#%2F#g; s/=/%3D/g')"
}

# kv_post PORT JSON: posts the request as a page on https://localhost does; prints the answer.
kv_post() {
  curl -sS -k --max-time 10 -X POST "https://127.0.0.1:$1/" -H "Host: localhost:$1" \
    -H "Origin: https://localhost" -H "Content-Type: application/x-www-form-urlencoded" \
    --data-binary "$(kv_form_body "$2")"
}

# kv_answer_value ANSWER KEY: the decoded value of KEY in a service answer.
kv_answer_value() {
  printf '%s' "$1" | sed -n "s/.*\"$2\": *\"\\([^\"]*\\)\".*/\\1/p" | base64 -d
}

# kv_open_session PORT: opens a session with the real adapter; prints its id.
kv_open_session() {
  local answer id
  answer=$(kv_post "$1" '{"FunctionName":"VeltraEcho","PathID":"4F9019A8009B4B2899BF1B758D2157EB","minServerVersion":"1.0.0.0","VeltraMode":"true"}')
  id=$(kv_answer_value "$answer" SessionID)
  if [ -z "$id" ] || [ "$(kv_answer_value "$answer" result)" != 0 ]; then
    echo "opening a session failed: $answer" >&2
    return 1
  fi
  echo "$id"
}

# kv_vm_kb PID FIELD: a /proc/PID/status figure (VmRSS, VmHWM) in kB.
kv_vm_kb() {
  awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"
}

# kv_median: the median of the numbers on standard input.
kv_median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
