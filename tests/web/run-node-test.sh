#!/usr/bin/env bash
# run-node-test.sh SERVICE_PROGRAM TEST_FILE...
#
# Runs the page client's Node tests (node:test) against the real service program. Makes
# one set of local credentials in a private folder first (KoraVeltra --install-cert with
# a private HOME) and trusts its authority through NODE_EXTRA_CA_CERTS, which Node reads
# only when it starts; every service a test starts gets a copy of that set.
# Exits 77 (skipped) when Node.js 18 or later is not installed.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 SERVICE_PROGRAM TEST_FILE..." >&2
  exit 2
fi
program=$1
shift

# Skipped without Node.js 18, unless the run must have every tool (KV_REQUIRE_TOOLS=1).
missing_tool() {
  if [[ ${KV_REQUIRE_TOOLS:-} == 1 ]]; then
    echo "KV_REQUIRE_TOOLS=1, but: $1" >&2
    exit 1
  fi
  echo "$1: the page client's tests are skipped"
  exit 77
}
node=${KV_NODE:-node}
command -v "$node" >/dev/null || missing_tool "node not found (Debian package nodejs)"
major=$("$node" -p 'Number(process.versions.node.split(".")[0])')
((major >= 18)) || missing_tool "node $major is older than 18 (no global fetch)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kv-web-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
credentials=$scratch/credentials
mkdir -p "$credentials/data" "$credentials/etc" "$credentials/home"
mkdir -m 700 "$credentials/run"
env HOME="$credentials/home" KORAVELTRA_DATA_DIR="$credentials/data" KORAVELTRA_SYSCONF_DIR="$credentials/etc" \
  XDG_RUNTIME_DIR="$credentials/run" KORAVELTRA_LOCK_DIR="$credentials" KORAVELTRA_DUMP_DIR="$credentials" \
  "$program" --install-cert >"$credentials/install-cert.txt" 2>&1 || true
tls=$credentials/data/KoraVeltra/tls
if [[ ! -s $tls/KoraVeltra-LocalCA.crt ]]; then
  echo "KoraVeltra --install-cert made no local authority:" >&2
  cat "$credentials/install-cert.txt" >&2
  exit 1
fi

export NODE_EXTRA_CA_CERTS=$tls/KoraVeltra-LocalCA.crt
export KV_TEST_CREDENTIALS=$tls
export KV_TEST_CREDENTIALS_HOME=$credentials/home # its NSS database trusts the authority
export KV_SERVICE_PROGRAM=$program
export KV_TEST_SCRATCH=$scratch
"$node" --test "$@"
