#!/usr/bin/env bash
# Usage: bench/memory.sh BUILD_DIR
# Resident memory (VmRSS of /proc/<pid>/status) of the service with logging off: idle
# (started with the credentials already made, no request yet), then with 32 sessions open
# with the real adapter (32 new-session VeltraEcho requests). Prints the figures, and
# last the line "memory: <idle MB> <32-session MB>".
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

source "$here/service.sh"
trap kv_bench_cleanup EXIT
trap 'exit 130' INT TERM
kv_bench_init

mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }

# The first start makes the TLS credentials; the figures are those of a later start.
kv_service_start "$build"
sleep 0.5
firstStart=$(kv_vm_kb "$kv_service_pid" VmRSS)
kv_service_stop

kv_service_start "$build"
sleep 0.5
idle=$(kv_vm_kb "$kv_service_pid" VmRSS)
for ((i = 0; i < 32; i++)); do
  kv_open_session "$kv_service_port" >/dev/null
done
sleep 0.5
sessions=$(kv_vm_kb "$kv_service_pid" VmRSS)
peak=$(kv_vm_kb "$kv_service_pid" VmHWM)
copies=$(find "$kv_bench_work/service/data/KoraVeltra/Tempfile" -name '*.so' | wc -l)
[ "$copies" -eq 32 ] || { echo "expected 32 session copies, found $copies" >&2; exit 1; }

echo "first start (credentials made): $(mb "$firstStart") MB"
echo "idle:                           $(mb "$idle") MB"
echo "32 sessions:                    $(mb "$sessions") MB (peak $(mb "$peak") MB)"
echo "memory: $(mb "$idle") $(mb "$sessions")"
