#!/usr/bin/env bash
# Usage: bench/sign/sign.sh BUILD_DIR
# One-shot signatures with the same SoftHSM RSA-2048 key, three ways, in interleaved
# rounds:
#   (a) in-process, the whole PKCS#11 cycle per signature (dlopen ... C_Finalize, dlclose);
#   (b) GPKI_SignData with the PIN through the service, sequential requests on one
#       kept-alive HTTPS connection of an open page session;
#   (c) one pkcs11-tool process per signature (--sign --mechanism SHA256-RSA-PKCS).
# KV_SIGN_ROUNDS (7) rounds of KV_SIGN_COUNT (100) signatures for (a) and (b) and
# KV_SIGN_TOOL_COUNT (30) processes for (c). Prints each round, the medians in ms per
# signature and signatures/s, and last the line "sign: <(b)/(a)> <(c)/(b)>" (time ratios
# of the medians).
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=${KV_SIGN_ROUNDS:-7}
count=${KV_SIGN_COUNT:-100}
toolCount=${KV_SIGN_TOOL_COUNT:-30}

source "$here/setup.sh"
trap kv_sign_cleanup EXIT
trap 'exit 130' INT TERM
kv_sign_prepare "$build"
printf '%s' "$text" >"$kv_sign_work/text"
tool=(pkcs11-tool --module "$kv_sign_module" --token-label "$kv_sign_token_label" --sign --mechanism SHA256-RSA-PKCS
  --id "$kv_sign_key_id" --pin "$kv_sign_pin" --input-file "$kv_sign_work/text" --output-file "$kv_sign_work/tool.sig")

# Every path signs with the RSA key, and what it signs verifies.
"${p11[@]}" cycle 1 "${p11Key[@]}" | grep '^key:'
"${client[@]}" signdata 1 "${clientArgs[@]}" >/dev/null
kv_sign_check_signer "$kv_sign_work/service-signed.pem" "$text"
"${tool[@]}" >/dev/null 2>&1 || { echo "pkcs11-tool could not sign" >&2; exit 1; }
openssl x509 -in "$kv_sign_work/pki/sign.pem" -pubkey -noout >"$kv_sign_work/sign.pub"
openssl dgst -sha256 -verify "$kv_sign_work/sign.pub" -signature "$kv_sign_work/tool.sig" "$kv_sign_work/text" \
  >/dev/null || { echo "pkcs11-tool's signature does not verify" >&2; exit 1; }

# toolRound: ms per signature of toolCount pkcs11-tool processes run one after another.
toolRound() {
  local start end i
  start=$EPOCHREALTIME
  for ((i = 0; i < toolCount; i++)); do
    "${tool[@]}" >/dev/null 2>&1 || { echo "pkcs11-tool failed" >&2; return 1; }
  done
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v n="$toolCount" 'BEGIN { printf "%.4f\n", (e - s) * 1000 / n }'
}

echo "$rounds rounds, interleaved: (a) $count, (b) $count, (c) $toolCount signatures each"
cycle=()
cycleCpu=()
service=()
serviceCpu=()
clientCpu=()
process=()
for ((round = 1; round <= rounds; round++)); do
  line=$("${p11[@]}" cycle "$count" "${p11Key[@]}" | grep '^cycle ')
  cycle+=("$(kv_sign_field "$line" 2)")
  cycleCpu+=("$(kv_sign_field "$line" 4)")
  line=$("${client[@]}" signdata "$count" "${clientArgs[@]}" "$kv_sign_service_pid")
  clientCpu+=("$(kv_sign_field "$(grep '^signdata ' <<<"$line")" 4)")
  serviceCpu+=("$(kv_sign_field "$(grep '^signdata ' <<<"$line")" 5)")
  service+=("$(kv_sign_field "$(grep '^signdata ' <<<"$line")" 2)")
  [ "$(kv_sign_field "$(grep '^connections:' <<<"$line")" 2)" = 1 ] ||
    { echo "the service did not keep the connection: $line" >&2; exit 1; }
  process+=("$(toolRound)")
  echo "round $round: (a) ${cycle[-1]} ms, (b) ${service[-1]} ms, (c) ${process[-1]} ms per signature"
done

a=$(printf '%s\n' "${cycle[@]}" | kv_median)
b=$(printf '%s\n' "${service[@]}" | kv_median)
c=$(printf '%s\n' "${process[@]}" | kv_median)
aCpu=$(printf '%s\n' "${cycleCpu[@]}" | kv_median)
bClientCpu=$(printf '%s\n' "${clientCpu[@]}" | kv_median)
bServiceCpu=$(printf '%s\n' "${serviceCpu[@]}" | kv_median)
awk -v a="$a" -v b="$b" -v c="$c" -v ac="$aCpu" -v bc="$bClientCpu" -v bs="$bServiceCpu" 'BEGIN {
  printf "(a) PKCS#11 cycle per signature, in-process: %.3f ms per signature, %.0f signatures/s (median)\n", a, 1000 / a
  printf "(b) GPKI_SignData over kept HTTPS:            %.3f ms per signature, %.0f signatures/s (median)\n", b, 1000 / b
  printf "(c) pkcs11-tool process per signature:        %.3f ms per signature, %.0f signatures/s (median)\n", c, 1000 / c
  printf "CPU per signature (median): (a) %.3f ms; (b) service %.3f ms + client %.3f ms\n", ac, bs, bc
  printf "sign: %.2f %.2f\n", b / a, c / b
}'
