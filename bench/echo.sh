#!/usr/bin/env bash
# Usage: bench/echo.sh BUILD_DIR
# Keep-alive throughput of VeltraEcho on an open session, next to a bare libmicrohttpd
# TLS server (bench_bare_tls_server: same daemon flags, TLS priorities and credentials)
# that answers every POST with the service's answer bytes. wrk drives both in turns,
# KV_ECHO_ROUNDS (5) rounds of KV_ECHO_SECONDS (5) s each, KV_ECHO_THREADS (1) threads
# and KV_ECHO_CONNECTIONS (8) connections. Prints each run, and last the line
# "echo: <ratio>", ratio = median service requests/s / median bare requests/s. The
# server's CPU time per request (from /proc/<pid>/stat) is printed beside, as it is less
# sensitive to other load on the machine.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bare="$build/bench/bench_bare_tls_server"
[ -x "$bare" ] || { echo "missing $bare (build with KV_BUILD_BENCH=ON)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing" >&2; exit 1; }
rounds=${KV_ECHO_ROUNDS:-5}
seconds=${KV_ECHO_SECONDS:-5}
threads=${KV_ECHO_THREADS:-1}
connections=${KV_ECHO_CONNECTIONS:-8}

source "$here/service.sh"
trap kv_bench_cleanup EXIT
trap 'exit 130' INT TERM
kv_bench_init

kv_service_start "$build"
sessionId=$(kv_open_session "$kv_service_port")
request="{\"FunctionName\":\"VeltraEcho\",\"SessionId\":\"$sessionId\"}"
answer=$(kv_post "$kv_service_port" "$request")
if [ "$(kv_answer_value "$answer" result)" != 0 ]; then
  echo "echo on session $sessionId failed: $answer" >&2
  exit 1
fi
printf '%s' "$answer" >"$kv_bench_work/answer"

tls=$(kv_service_tls_folder)
barePort=$(kv_free_ports 1)
"$bare" "$barePort" "$tls/localhost-ecdsa.crt" "$tls/localhost-ecdsa.key" "$kv_bench_work/answer" &
kv_helper_pids+=($!)
for ((i = 0; i < 100; i++)); do
  kv_port_listening "$barePort" && break
  sleep 0.1
done
if [ "$(kv_post "$barePort" "$request")" != "$answer" ]; then
  echo "the bare server does not answer with the service's bytes" >&2
  exit 1
fi

form=$(kv_form_body "$request")
# run PORT: one wrk run; prints its requests/s.
# cpu_ticks PID: user + system CPU time of the process so far, in clock ticks.
cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# run PORT PID: one wrk run; prints its requests/s and the server's CPU time per request
# in microseconds.
run() {
  local out before after
  before=$(cpu_ticks "$2")
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$here/echo.lua" "https://127.0.0.1:$1/" -- "$form")
  after=$(cpu_ticks "$2")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "wrk saw failed answers on port $1:" >&2
    echo "$out" >&2
    return 1
  fi
  grep 'Socket errors' <<<"$out" >&2 || true
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    $2 == "requests" && $3 == "in" { count = $1 }
    $1 == "Requests/sec:" { rate = $2 }
    END { printf "%s %.1f\n", rate, count ? ticks / hz * 1e6 / count : 0 }' <<<"$out"
}

echo "wrk: $threads thread(s), $connections connections, $rounds x ${seconds}s each, interleaved"
serviceRates=()
bareRates=()
serviceCpu=()
bareCpu=()
for ((round = 1; round <= rounds; round++)); do
  read -r rate cpu <<<"$(run "$kv_service_port" "$kv_service_pid")"
  serviceRates+=("$rate")
  serviceCpu+=("$cpu")
  read -r rate cpu <<<"$(run "$barePort" "${kv_helper_pids[0]}")"
  bareRates+=("$rate")
  bareCpu+=("$cpu")
  echo "round $round: service ${serviceRates[-1]} req/s (${serviceCpu[-1]} us CPU/request)," \
    "bare ${bareRates[-1]} req/s (${bareCpu[-1]} us CPU/request)"
done
if [ "$(kv_answer_value "$(kv_post "$kv_service_port" "$request")" result)" != 0 ]; then
  echo "the session did not survive the load" >&2
  exit 1
fi

service=$(printf '%s\n' "${serviceRates[@]}" | kv_median)
bareRate=$(printf '%s\n' "${bareRates[@]}" | kv_median)
serviceCost=$(printf '%s\n' "${serviceCpu[@]}" | kv_median)
bareCost=$(printf '%s\n' "${bareCpu[@]}" | kv_median)
awk -v a="$service" -v b="$bareRate" -v ac="$serviceCost" -v bc="$bareCost" 'BEGIN {
  printf "VeltraEcho on an open session: %.0f req/s, %.1f us CPU/request (medians)\n", a, ac
  printf "bare libmicrohttpd TLS server: %.0f req/s, %.1f us CPU/request (medians)\n", b, bc
  printf "echo: %.3f\n", a / b
}'
