#!/usr/bin/env bash
# Installs what is missing, builds, and runs the local signing service in the
# foreground (Ctrl-C stops it cleanly). On a desktop (DISPLAY or WAYLAND_DISPLAY set) the
# tray monitor runs instead and keeps the service running; its tray icon's menu stops,
# starts and restarts it. Without a smart card it brings a demo: a soft
# token holding a test holder's keys (PIN 123456) and a demo page at
# http://localhost:8080/ that lists the certificates, signs texts and XML documents
# (and shows them verified), encrypts and decrypts, and changes the PIN.
#
#   KV_PORT      first service port (default 56469; the next two are port+100, port+200)
#   KV_DEMO      1 = always the demo token, 0 = never (default: when no card is found)
#   KV_DEMO_PAGE_PORT  port of the demo page (default 8080)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
kv_install_missing_packages

build=${KV_BUILD_DIR:-$KV_ROOT/build}
kv_build "$build"
service=$build/bin/KoraVeltra

port=${KV_PORT:-56469}
export KORAVELTRA_PORTS="port=$port $((port + 100)) $((port + 200))"

card_present() {
  command -v opensc-tool >/dev/null || return 1
  opensc-tool --list-readers 2>/dev/null | grep -q "Yes"
}

demo=${KV_DEMO:-}
if [[ -z $demo ]]; then
  if card_present; then demo=0; else demo=1; fi
fi

cleanup() {
  [[ -n ${page_pid:-} ]] && kill "$page_pid" 2>/dev/null
  [[ -n ${pcscd_state:-} ]] && bash "$KV_ROOT/tests/fixtures/pcscd-virtual.sh" stop "$pcscd_state" >/dev/null 2>&1
  true
}
trap cleanup EXIT

if [[ $demo == 1 ]]; then
  demo_dir=$build/demo
  bash "$KV_ROOT/tests/fixtures/make-softhsm-tokens.sh" "$demo_dir" >/dev/null
  export SOFTHSM2_CONF=$demo_dir/softhsm2.conf
  export KORAVELTRA_PKCS11_DIR=$(dirname "${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}")
  # The card methods ask PC/SC for a reader first; without a running pcscd the demo
  # brings its own, with a virtual reader.
  if ! pgrep -x pcscd >/dev/null; then
    pcscd_state=$demo_dir/pcscd
    mkdir -p "$pcscd_state"
    bash "$KV_ROOT/tests/fixtures/pcscd-virtual.sh" start "$pcscd_state" >/dev/null
  fi
  # The demo page's server: the page, the page client web/koraveltra.js, and the check
  # of the signatures it shows (against the demo token's test authority).
  python3 "$KV_ROOT/demo/demo-server.py" --port "${KV_DEMO_PAGE_PORT:-8080}" --ca "$demo_dir/pki/root.pem" \
    --web "$KV_ROOT/web" >/dev/null 2>&1 &
  page_pid=$!
  echo "No smart card found: using the demo soft token (PIN 123456)."
  echo "Demo page: http://localhost:${KV_DEMO_PAGE_PORT:-8080}/?port=$port"
fi

# The browser must trust the service's local authority once.
if ! certutil -L -d "sql:$HOME/.pki/nssdb" -n "KoraVeltra Local CA" >/dev/null 2>&1; then
  "$service" --install-cert
fi

desktop_present() {
  [[ -n ${WAYLAND_DISPLAY:-} ]] && return 0
  [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1
}

if desktop_present; then
  echo "Starting the tray monitor $build/bin/KoraVeltraMonitor, which runs $service (Ctrl-C stops both)"
  "$build/bin/KoraVeltraMonitor"
else
  echo "Starting $service (Ctrl-C stops it)"
  "$service"
fi
