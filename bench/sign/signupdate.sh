#!/usr/bin/env bash
# Usage: bench/sign/signupdate.sh BUILD_DIR
# Signatures on a kept signing session with the same SoftHSM RSA-2048 key, two ways, in
# interleaved rounds:
#   HTTPS: one GPKI_SignInit with the PIN, then GPKI_SignDataUpdate (PKCS#7, SHA-256) per
#          signature through the service, sequential requests on one kept-alive connection;
#   bare:  C_SignInit + C_Sign (CKM_SHA256_RSA_PKCS) on a logged-in session, in-process.
# KV_SIGN_ROUNDS (7) rounds of KV_SIGN_COUNT (200) signatures each. Prints each round, the
# medians in ms per signature and signatures/s, and last the line
# "signupdate: <ratio>", ratio = median HTTPS signatures/s / median bare signatures/s.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=${KV_SIGN_ROUNDS:-7}
count=${KV_SIGN_COUNT:-200}

source "$here/setup.sh"
trap kv_sign_cleanup EXIT
trap 'exit 130' INT TERM
kv_sign_prepare "$build"

# Both sign with the RSA key, and the service's signatures verify.
"${p11[@]}" kept 1 "${p11Key[@]}" | grep '^key:'
"${client[@]}" signupdate 1 "${clientArgs[@]}" >/dev/null
kv_sign_check_signer "$kv_sign_work/service-signed.pem" "$text"

echo "$rounds rounds of $count signatures each, interleaved"
service=()
serviceCpu=()
clientCpu=()
bare=()
bareCpu=()
for ((round = 1; round <= rounds; round++)); do
  line=$("${client[@]}" signupdate "$count" "${clientArgs[@]}" "$kv_sign_service_pid")
  clientCpu+=("$(kv_sign_field "$(grep '^signupdate ' <<<"$line")" 4)")
  serviceCpu+=("$(kv_sign_field "$(grep '^signupdate ' <<<"$line")" 5)")
  service+=("$(kv_sign_field "$(grep '^signupdate ' <<<"$line")" 3)")
  [ "$(kv_sign_field "$(grep '^connections:' <<<"$line")" 2)" = 1 ] ||
    { echo "the service did not keep the connection: $line" >&2; exit 1; }
  line=$("${p11[@]}" kept "$count" "${p11Key[@]}" | grep '^kept ')
  bare+=("$(kv_sign_field "$line" 3)")
  bareCpu+=("$(kv_sign_field "$line" 4)")
  echo "round $round: HTTPS ${service[-1]} signatures/s, bare ${bare[-1]} signatures/s"
done

https=$(printf '%s\n' "${service[@]}" | kv_median)
p11Rate=$(printf '%s\n' "${bare[@]}" | kv_median)
hClientCpu=$(printf '%s\n' "${clientCpu[@]}" | kv_median)
hServiceCpu=$(printf '%s\n' "${serviceCpu[@]}" | kv_median)
pCpu=$(printf '%s\n' "${bareCpu[@]}" | kv_median)
awk -v h="$https" -v p="$p11Rate" -v hc="$hClientCpu" -v hs="$hServiceCpu" -v pc="$pCpu" 'BEGIN {
  printf "GPKI_SignDataUpdate over kept HTTPS: %.0f signatures/s, %.3f ms per signature (median)\n", h, 1000 / h
  printf "C_Sign on a kept logged-in session:  %.0f signatures/s, %.3f ms per signature (median)\n", p, 1000 / p
  printf "CPU per signature (median): HTTPS service %.3f ms + client %.3f ms; bare %.3f ms\n", hs, hc, pc
  printf "signupdate: %.2f\n", h / p
}'
