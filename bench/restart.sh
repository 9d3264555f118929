#!/usr/bin/env bash
# Usage: bench/restart.sh BUILD_DIR
# How long the service is away when it crashes under the monitor: the monitor runs
# headless (no display, no session bus, no system bus) from a private program folder
# with private data, runtime, configuration and lock folders and its service on free
# ports. Each round kills the service with SIGKILL and times until the monitor's new
# service answers a VeltraEcho over HTTPS (curl trusting the service's own CA).
# KV_RESTART_ROUNDS (10) rounds; a fresh monitor every KV_RESTART_PER_MONITOR (5) rounds,
# as the keeper gives up after 8 starts in a row. KV_RESTART_LOG=1 switches the log on
# (monitor and service, into the scratch folder) and prints the restart steps at the end.
# Prints each round, and last the line "restart: <median ms>".
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=${KV_RESTART_ROUNDS:-10}
perMonitor=${KV_RESTART_PER_MONITOR:-5}
for program in KoraVeltra KoraVeltraMonitor; do
  [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program" >&2; exit 1; }
done

source "$here/service.sh"
monitorPid=""
cleanup() {
  # SIGTERM quits the monitor, which stops its service first.
  [ -n "$monitorPid" ] && kv_stop_process "$monitorPid"
  monitorPid=""
  # A service the monitor left behind (the copy in the private folder, by its pid).
  local exe
  if [ -n "$kv_bench_work" ]; then
    for exe in /proc/[0-9]*/exe; do
      [ "$(readlink "$exe" 2>/dev/null)" = "$kv_bench_work/bin/KoraVeltra" ] || continue
      exe=${exe#/proc/}
      kill -KILL "${exe%/exe}" 2>/dev/null || true
    done
  fi
  kv_bench_cleanup
}
trap cleanup EXIT
trap 'exit 130' INT TERM
kv_bench_init

# The program folder: copies of the build's bin folder. The monitor and the service are
# real copies (not links) so that the monitor, which finds its service by the file
# beside itself, never takes another run's service from the build tree for its own.
home=$kv_bench_work
cp -r "$build/bin" "$home/bin"
# The data folder where kv_service_tls_folder looks for the credentials.
data=$home/service/data
mkdir -p "$home/run" "$home/config" "$data" "$home/etc" "$home/desktop"
chmod 700 "$home/run"
if [ "${KV_RESTART_LOG:-0}" = 1 ]; then
  printf '[KoraVeltra]\nLog File=%s\nLog Level=5\n' "$home/kv.log" >"$home/etc/KoraVeltra.ini"
fi
read -r -a ports <<<"$(kv_free_ports 3)"
port=${ports[0]}
service=$home/bin/KoraVeltra

startMonitor() {
  env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" XDG_DESKTOP_DIR="$home/desktop" \
    XDG_DATA_HOME="$data" XDG_CACHE_HOME="$data" \
    KORAVELTRA_DATA_DIR="$data" KORAVELTRA_SYSCONF_DIR="$home/etc" KORAVELTRA_LOCK_DIR="$home" \
    KORAVELTRA_PORTS="port=${ports[*]}" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" \
    "$home/bin/KoraVeltraMonitor" >>"$home/monitor.out" 2>&1 &
  monitorPid=$!
}

# servicePid: the monitor's running service (its child running the private copy).
servicePid() {
  local pid
  for pid in $(pgrep -P "$monitorPid" 2>/dev/null); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$service" ] && { echo "$pid"; return 0; }
  done
  return 1
}

echoRequest=$(kv_form_body '{"FunctionName":"VeltraEcho","PathID":"4F9019A8009B4B2899BF1B758D2157EB","minServerVersion":"1.0.0.0","VeltraMode":"true"}')
# echoAnswers: one Echo as a page on https://localhost sends it, the certificate checked
# against the service's CA; true on a result 0 answer.
echoAnswers() {
  local answer
  answer=$(curl -sS --max-time 2 --cacert "$(kv_service_tls_folder)/KoraVeltra-LocalCA.crt" \
    --resolve "localhost:$port:127.0.0.1" -X POST "https://localhost:$port/" \
    -H "Origin: https://localhost" -H "Content-Type: application/x-www-form-urlencoded" \
    --data-binary "$echoRequest" 2>/dev/null) || return 1
  [ "$(kv_answer_value "$answer" result 2>/dev/null)" = 0 ]
}

# waitForEcho LIMIT_MS: polls the Echo until it answers; prints the ms it took.
waitForEcho() {
  local start now
  start=$(date +%s%N)
  until echoAnswers; do
    now=$(date +%s%N)
    (((now - start) / 1000000 > $1)) && return 1
    sleep 0.01
  done
  now=$(date +%s%N)
  awk -v ns=$((now - start)) 'BEGIN { printf "%.1f\n", ns / 1e6 }'
}

failed() {
  echo "$1" >&2
  [ -f "$home/monitor.out" ] && cat "$home/monitor.out" >&2
  cat "$home"/kv*.log 2>/dev/null | tail -n 40 >&2 || true
  exit 1
}

# The first start makes the TLS credentials and is not timed.
firstMonitor() {
  startMonitor
  waitForEcho 30000 >/dev/null || failed "the monitor's service did not answer within 30 s"
}

firstMonitor
times=()
for ((round = 1; round <= rounds; round++)); do
  if ((round > 1 && (round - 1) % perMonitor == 0)); then
    kv_stop_process "$monitorPid"
    monitorPid=""
    firstMonitor
  fi
  old=$(servicePid) || failed "round $round: no service under the monitor"
  start=$(date +%s%N)
  kill -KILL "$old"
  until echoAnswers; do
    (($(date +%s%N) - start > 5000000000)) && failed "round $round: no answer within 5 s after the kill"
    sleep 0.01
  done
  end=$(date +%s%N)
  new=$(servicePid) || failed "round $round: the answer came from no service of the monitor"
  [ "$new" != "$old" ] || failed "round $round: the killed service $old still answers"
  ms=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", ns / 1e6 }')
  echo "round $round: $ms ms (service $old -> $new)"
  times+=("$ms")
done

if [ "${KV_RESTART_LOG:-0}" = 1 ]; then
  # Where a restart's time goes: the keeper's steps and the service's start and ready lines.
  echo "log (monitor, service start):"
  grep -h "VeltraMonitor-\|\[KoraVeltra\]\[Normal\] Environment\|initialization: " "$home"/kv*.log | tail -n 40 || true
fi
echo "restart: $(printf '%s\n' "${times[@]}" | kv_median | awk '{ printf "%.1f", $1 }')"
