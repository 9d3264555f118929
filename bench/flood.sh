#!/usr/bin/env bash
# Usage: bench/flood.sh BUILD_DIR
# One local process against the service (logging off): the time a new page needs to open
# a session while 1,100 idle connections are held (goal <= 1000 ms), and the growth of the
# service's resident memory while 8 uploads that each declare 31 MB stall half-way (goal
# <= 64 MB). Last line: "flood: <ms> <MB>".
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
client="$build/bench/bench_flood_client"
[ -x "$client" ] || { echo "missing $client (build with the tests and KV_BUILD_BENCH=ON)" >&2; exit 1; }

source "$here/service.sh"
trap kv_bench_cleanup EXIT
trap 'exit 130' INT TERM
kv_bench_init

kv_service_start "$build"
sleep 0.5
"$client" "$kv_service_port" "$(kv_service_tls_folder)/KoraVeltra-LocalCA.crt" "$kv_service_pid"
