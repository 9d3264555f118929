#!/usr/bin/env bash
# Helpers sign.sh and signupdate.sh source: a SoftHSM token holding the test holder's RSA
# signing pair alone and a pcscd, beside the service benchmarks' own helpers
# (bench/service.sh: scratch folder, free ports, the private service, medians). Callers
# set "trap kv_sign_cleanup EXIT" first.
#
# The token holds only the RSA pair so that the component's certificate choice (the
# first signing-only certificate the token lists) cannot fall on another key: every path
# of the benchmarks signs with the same RSA key, CKA_ID 01 on token "KoraBench".

#
# With KV_SIGN_CARD=cac the same pair sits on the fixtures' hardware-like card instead: the
# virtual CAC card (tests/fixtures/virtual-cac, built with the tests) in the vpcd reader of
# a private pcscd, behind the opensc driver, which the component keeps initialised between
# calls as it does for every driver of hardware readers.

kv_sign_card=${KV_SIGN_CARD:-soft}
kv_sign_pin=123456
kv_sign_so_pin=12345678
case $kv_sign_card in
  soft)
    kv_sign_module=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
    kv_sign_token_label=KoraBench
    kv_sign_key_id=01
    ;;
  cac)
    kv_sign_module=${KV_SIGN_OPENSC_MODULE:-/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so}
    kv_sign_token_label="Test Holder"
    kv_sign_key_id=0001
    ;;
  *) echo "KV_SIGN_CARD is soft or cac, not $kv_sign_card" >&2; exit 2 ;;
esac

kv_sign_work=""         # this run's scratch folder
kv_sign_service_pid=""
kv_sign_port=""         # the service's first port
kv_sign_authority=""    # the service's local authority certificate
kv_sign_pcscd_state=""  # the state folder of the pcscd this run started

kv_sign_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$kv_sign_root/bench/service.sh"

kv_sign_init() {
  kv_bench_init
  kv_sign_work=$kv_bench_work
}

kv_sign_cleanup() {
  kv_service_stop
  kv_sign_stop_pcscd
  kv_bench_cleanup
  kv_sign_work=""
}

# kv_sign_check_programs BUILD_DIR: the programs the run needs, or a message and false.
kv_sign_check_programs() {
  local program
  for program in "$1/bench/bench_p11_sign" "$1/bench/bench_sign_client" "$1/bin/KoraVeltra"; do
    [ -x "$program" ] || { echo "missing $program (build the bench targets)" >&2; return 1; }
  done
  [ -r "$kv_sign_module" ] || { echo "missing the driver $kv_sign_module" >&2; return 1; }
  if [ "$kv_sign_card" = cac ]; then
    [ -x "$1/tests/fixtures/kv_virtual_cac" ] ||
      { echo "missing $1/tests/fixtures/kv_virtual_cac (install libcacard-dev and build the tests)" >&2; return 1; }
  fi
  command -v softhsm2-util >/dev/null && command -v pkcs11-tool >/dev/null ||
    { echo "softhsm2-util and pkcs11-tool are needed" >&2; return 1; }
}

# kv_sign_make_token: the test PKI in $kv_sign_work/pki and the token with the "sign"
# pair (private key, public key, certificate; label "sign", CKA_ID 01); exports
# SOFTHSM2_CONF for everything started afterwards.
kv_sign_make_token() {
  local pki="$kv_sign_work/pki" tokens="$kv_sign_work/tokens"
  bash "$kv_sign_root/tests/fixtures/make-test-pki.sh" "$pki" >/dev/null
  if [ "$kv_sign_card" = cac ]; then
    bash "$kv_sign_root/tests/fixtures/make-cac-card.sh" "$kv_sign_work/card" "$pki" sign
    return
  fi
  source "$kv_sign_root/tests/fixtures/softhsm-store.sh"
  kv_softhsm_store "$tokens/store" "$tokens/softhsm2.conf"
  softhsm2-util --init-token --free --label "$kv_sign_token_label" --pin "$kv_sign_pin" \
    --so-pin "$kv_sign_so_pin" >/dev/null
  openssl pkey -in "$pki/sign.key" -outform DER -out "$tokens/key.der"
  openssl pkey -in "$pki/sign.key" -pubout -outform DER -out "$tokens/pub.der"
  local type file
  for type in privkey pubkey cert; do
    case $type in
      privkey) file="$tokens/key.der" ;;
      pubkey) file="$tokens/pub.der" ;;
      cert) file="$pki/sign.der" ;;
    esac
    pkcs11-tool --module "$kv_sign_module" --token-label "$kv_sign_token_label" --login --pin "$kv_sign_pin" \
      --write-object "$file" --type "$type" --id "$kv_sign_key_id" --label sign --usage-sign >/dev/null 2>&1 ||
      { echo "writing the $type of the signing pair failed" >&2; return 1; }
  done
  rm -f "$tokens/key.der"
}

# kv_sign_start_service BUILD_DIR: the private service, with the soft token's driver
# folder and configuration.
kv_sign_start_service() {
  # The page client selects the same driver by its name in the service's driver folder.
  export KV_BENCH_DRIVER
  KV_BENCH_DRIVER=$(basename "$kv_sign_module")
  KORAVELTRA_PKCS11_DIR="$(dirname "$kv_sign_module")" kv_service_start "$1" || return 1
  kv_sign_service_pid=$kv_service_pid
  kv_sign_port=$kv_service_port
  kv_sign_authority="$(kv_service_tls_folder)/KoraVeltra-LocalCA.crt"
}

# kv_sign_check_signer PEM_FILE TEXT: the PKCS#7 verifies against the test root, holds
# TEXT, and its signer is the "sign" certificate (so the service signed with the RSA key).
kv_sign_check_signer() {
  local pki="$kv_sign_work/pki" out="$kv_sign_work/verified" signer="$kv_sign_work/signer.pem"
  openssl cms -verify -inform PEM -in "$1" -CAfile "$pki/root.pem" -purpose any -out "$out" \
    -signer "$signer" 2>/dev/null || { echo "the service's signature does not verify" >&2; return 1; }
  [ "$(cat "$out")" = "$2" ] || { echo "the service's signature holds other content" >&2; return 1; }
  [ "$(openssl x509 -in "$signer" -noout -fingerprint -sha256)" = \
    "$(openssl x509 -in "$pki/sign.pem" -noout -fingerprint -sha256)" ] ||
    { echo "the service signed with another certificate than \"sign\"" >&2; return 1; }
}

# kv_sign_field LINE N: the Nth word of the line.
kv_sign_field() { awk -v n="$2" '{ print $n }' <<<"$1"; }

# kv_sign_start_pcscd: the component checks for card readers before every card session,
# so a pcscd must answer. One that already serves the system socket is used as it is;
# otherwise the fixtures' private pcscd with virtual readers is started (and stopped by
# kv_sign_cleanup).
kv_sign_start_pcscd() {
  local build=$1
  if [ "$kv_sign_card" = cac ]; then
    # The card needs the private pcscd with its reader.
    kv_sign_pcscd_state="$kv_sign_work/pcscd"
    KV_VIRTUAL_CAC_PROGRAM="$build/tests/fixtures/kv_virtual_cac" KV_VIRTUAL_CAC_DB="$kv_sign_work/card/db" \
      bash "$kv_sign_root/tests/fixtures/pcscd-virtual.sh" start "$kv_sign_pcscd_state" ||
      { kv_sign_pcscd_state=""; echo "the pcscd with the card could not be started (another pcscd running?)" >&2; return 1; }
    local tries
    for ((tries = 0; tries < 50; tries++)); do
      pkcs11-tool --module "$kv_sign_module" --token-label "$kv_sign_token_label" --list-objects >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    echo "the card did not show in its reader" >&2
    return 1
  fi
  if [ -S /run/pcscd/pcscd.comm ] && [ -f /run/pcscd/pcscd.pid ] &&
    kill -0 "$(tr -d '\0\n' </run/pcscd/pcscd.pid)" 2>/dev/null; then
    echo "using the pcscd already running (pid $(tr -d '\0\n' </run/pcscd/pcscd.pid))"
    return 0
  fi
  kv_sign_pcscd_state="$kv_sign_work/pcscd"
  bash "$kv_sign_root/tests/fixtures/pcscd-virtual.sh" start "$kv_sign_pcscd_state" ||
    { kv_sign_pcscd_state=""; echo "no pcscd could be started" >&2; return 1; }
}

kv_sign_stop_pcscd() {
  [ -n "$kv_sign_pcscd_state" ] || return 0
  bash "$kv_sign_root/tests/fixtures/pcscd-virtual.sh" stop "$kv_sign_pcscd_state" || true
  kv_sign_pcscd_state=""
}

# The text the programs sign (kSignText in SignText.h).
text="KoraVeltra signing benchmark: one short text, signed by every path"

# kv_sign_prepare BUILD_DIR: everything a run needs, in order: the programs, the scratch
# folder, the token, a pcscd and the service; then the command lines of the in-process
# signer (p11, p11Key) and of the page client (client, clientArgs).
kv_sign_prepare() {
  local build=$1
  kv_sign_check_programs "$build"
  kv_sign_init
  kv_sign_make_token
  kv_sign_start_pcscd "$build"
  kv_sign_start_service "$build"
  p11=("$build/bench/bench_p11_sign")
  p11Key=("$kv_sign_module" "$kv_sign_token_label" "$kv_sign_key_id" "$kv_sign_pin")
  client=("$build/bench/bench_sign_client")
  clientArgs=("$kv_sign_port" "$kv_sign_authority" "$kv_sign_pin" "$kv_sign_work/service-signed.pem")
}
