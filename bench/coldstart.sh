#!/usr/bin/env bash
# Usage: bench/coldstart.sh BUILD_DIR
# From starting the service to its first answer to a new-session VeltraEcho over HTTPS:
# cold (an empty working folder, so the TLS credentials are made first) and warm (the
# credentials of an earlier start are there), medians of KV_COLDSTART_ROUNDS (5) each.
# A cold start serves as soon as its ECDSA certificate is stored and makes the set's RSA
# certificate afterwards in a child of its own; the warm start waits until that set is
# complete (the set's lock is free), so that it starts with all the credentials there.
# Prints each round, and last the line "coldstart: <cold ms> <warm ms>".
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=${KV_COLDSTART_ROUNDS:-5}

source "$here/service.sh"
trap kv_bench_cleanup EXIT
trap 'exit 130' INT TERM
kv_bench_init

echoRequest='{"FunctionName":"VeltraEcho","PathID":"4F9019A8009B4B2899BF1B758D2157EB","minServerVersion":"1.0.0.0","VeltraMode":"true"}'

# startAndTime ROOT: starts the service in ROOT and prints the ms until an Echo answers
# (30 s at most); the service is stopped again. The timing client (coldstart_probe.py)
# starts the service itself and probes from the same process, every 0.5 ms, so no
# client start-up or polling pause is counted.
startAndTime() {
  local root=$1 ports
  mkdir -p "$root/etc" "$root/data"
  read -r -a ports <<<"$(kv_free_ports 3)"
  KORAVELTRA_DATA_DIR="$root/data" KORAVELTRA_SYSCONF_DIR="$root/etc" KORAVELTRA_LOCK_DIR="$root" \
    XDG_RUNTIME_DIR="$root" KORAVELTRA_PORTS="port=${ports[*]}" \
    python3 "$here/coldstart_probe.py" "$build/bin/KoraVeltra" "${ports[0]}" "$(kv_form_body "$echoRequest")" \
    "$root/stdout"
}

cold=()
warm=()
for ((round = 1; round <= rounds; round++)); do
  root="$kv_bench_work/round$round"
  cold+=("$(startAndTime "$root")")
  flock -w 60 "$root/data/KoraVeltra/tls/.credentials.lock" true
  warm+=("$(startAndTime "$root")")
  echo "round $round: cold ${cold[-1]} ms, warm ${warm[-1]} ms"
done
c=$(printf '%s\n' "${cold[@]}" | kv_median)
w=$(printf '%s\n' "${warm[@]}" | kv_median)
echo "coldstart: $c $w"
