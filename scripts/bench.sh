#!/usr/bin/env bash
# Usage: scripts/bench.sh NAME
# Builds if needed and runs one named benchmark; its last line is "NAME: <figure>".
# Honours KV_BUILD_DIR to use an existing build tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

name=${1:-}
case "$name" in
  jsonmap | echo | session | memory | restart | sign | signupdate | xml | flood | dialog | coldstart | driverchannel) ;;
  *) echo "usage: $0 NAME   (names: jsonmap, echo, session, memory, restart, sign, signupdate, xml, flood, dialog, coldstart, driverchannel)" >&2; exit 2 ;;
esac

kv_install_missing_packages
build=${KV_BUILD_DIR:-$KV_ROOT/build}
kv_build "$build"
case "$name" in
  sign | signupdate | xml) exec "$KV_ROOT/bench/sign/$name.sh" "$build" ;;
esac
exec "$KV_ROOT/bench/$name.sh" "$build"
