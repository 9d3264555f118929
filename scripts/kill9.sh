#!/usr/bin/env bash
# Usage: scripts/kill9.sh [KILLS]   (default 50; CI runs the short mode: scripts/kill9.sh 5)
#
# The kill -9 run: the monitor (no display, so only its keeper runs) keeps the service
# alive while a page signs in a loop through the real adapter and component on a SoftHSM
# token (tests/fixtures/make-softhsm-tokens.sh) with the private pcscd and its virtual
# readers (tests/fixtures/pcscd-virtual.sh); the service is killed with SIGKILL KILLS
# times at random moments. tests/robustness/kill9_driver.py does the killing and the
# checks after each kill (restart by the keeper, the next signature verified by openssl,
# TLS files, locks, session folders) and explains how the kills are paced around the
# keeper's limit of eight starts in a row.
#
# Everything runs from a private copy of the programs (the monitor finds the service by
# its program file, so the copy keeps it away from any other service on this machine) in
# private home, data, configuration and runtime folders, all removed at the end.
# Environment: KV_BUILD_DIR (default $KV_ROOT/build, built here if needed), KV_KILL9_SEED.
# Last line: "kill9: <kills> <restarts> <broken> <median ms to first good answer>".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
source "$KV_ROOT/bench/service.sh"

kills=${1:-50}
seed=${KV_KILL9_SEED:-$RANDOM}
build=${KV_BUILD_DIR:-$KV_ROOT/build}
fixtures="$KV_ROOT/tests/fixtures"
[[ $kills =~ ^[0-9]+$ ]] && ((kills > 0)) || { echo "usage: $0 [KILLS]" >&2; exit 2; }

echo "== Build ($build)"
(
  exec 9>"$build.lock"
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    nice -n 19 cmake -S "$KV_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  nice -n 19 cmake --build "$build" --parallel "$(nproc)" \
    --target KoraVeltra KoraVeltraMonitor KoraLxGPKICryptATLADPT KoraLxGPKICryptATL
)

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-kill9.XXXXXX")
monitor_pid=""
pcscd_started=""

# service_pids: the running copies of the service of this run.
service_pids() {
  local entry
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/exe" 2>/dev/null)" = "$work/bin/KoraVeltra" ] && echo "${entry#/proc/}"
  done
  return 0
}

cleanup() {
  local pid
  [ -n "$monitor_pid" ] && kv_stop_process "$monitor_pid"
  for pid in $(service_pids); do kill -KILL "$pid" 2>/dev/null || true; done
  [ -n "$pcscd_started" ] && bash "$fixtures/pcscd-virtual.sh" stop "$work/pcscd" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Private copy of the programs and folders ($work)"
# A real copy (not links): the monitor tells its service by the program file.
cp -r "$build/bin" "$work/bin"
rm -rf "$work/bin/KoraTest"
mkdir -p "$work/data" "$work/etc" "$work/config" "$work/run" "$work/home" "$work/log"
chmod 700 "$work/run"
cat >"$work/etc/KoraVeltra.ini" <<EOF
[KoraVeltra]
Log File=$work/log/veltra.log
Log Level=5
EOF

echo "== SoftHSM tokens"
bash "$fixtures/make-softhsm-tokens.sh" "$work/tokens" >/dev/null
# The driver puts the token store back from this copy when a kill damaged its files.
cp -r "$work/tokens/tokens" "$work/tokens/tokens.pristine"

echo "== Private pcscd with virtual readers"
mkdir -p "$work/pcscd"
# Only one such pcscd can run on the machine (it serves the system socket): wait for a
# test that holds it to finish.
for ((i = 0; ; i++)); do
  status=0
  bash "$fixtures/pcscd-virtual.sh" start "$work/pcscd" || status=$?
  pcscd_started=1
  ((status == 0)) && break
  if ((status == 77)); then echo "pcscd or the virtual card packages are missing" >&2; exit 1; fi
  bash "$fixtures/pcscd-virtual.sh" stop "$work/pcscd" >/dev/null 2>&1 || true
  if ! pgrep -x pcscd >/dev/null; then echo "the private pcscd did not start" >&2; exit 1; fi
  if ((i >= 60)); then echo "another pcscd held the socket for 5 minutes" >&2; exit 1; fi
  echo "another pcscd runs; waiting for it to end"
  sleep 5
done

read -r -a ports <<<"$(kv_free_ports 3)"
echo "== Monitor (ports ${ports[*]}, seed $seed)"
env -i PATH=/usr/bin:/bin HOME="$work/home" USER="$(id -un)" \
  XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DESKTOP_DIR="$work/home" \
  KORAVELTRA_DATA_DIR="$work/data" KORAVELTRA_SYSCONF_DIR="$work/etc" KORAVELTRA_LOCK_DIR="$work" \
  KORAVELTRA_DUMP_DIR="$work/log" KORAVELTRA_PORTS="port=${ports[*]}" \
  KORAVELTRA_PKCS11_DIR=/usr/lib/softhsm SOFTHSM2_CONF="$work/tokens/softhsm2.conf" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" \
  "$work/bin/KoraVeltraMonitor" >"$work/log/monitor.out" 2>&1 &
monitor_pid=$!

status=0
python3 "$KV_ROOT/tests/robustness/kill9_driver.py" "$work" "${ports[*]}" "$kills" "$seed" \
  "$work/tokens/pki/root.pem" "$work/tokens/tokens" | tee "$work/driver.out" || status=$?
if ! kill -0 "$monitor_pid" 2>/dev/null; then
  echo "the monitor ended during the run:" >&2
  cat "$work/log/monitor.out" >&2
  status=1
fi
if ((status != 0)); then
  echo "the monitor's and the service's log (last lines):" >&2
  tail -n 40 "$work/log"/veltra* >&2 2>/dev/null || true
  # The figures stay the last line.
  grep '^kill9: ' "$work/driver.out" || echo "kill9: $kills 0 0 -1"
fi
exit "$status"
