#!/usr/bin/env bash
# Usage: bench/memory.sh BUILD_DIR
# Resident memory (VmRSS of /proc/<pid>/status) of the service with logging off: idle
# (started with the credentials already made, no request yet), then with 32 sessions open
# with the real adapter (32 new-session VeltraEcho requests). Then the tray monitor's,
# idle with GTK and the indicator loaded: a copy of the program folder, the monitor run
# on a private X desktop (tests/fixtures/xvfb-desktop.sh) with tests/fixtures/tray-host.py
# as the tray host on its session bus, read once its icon shows the service running.
# Prints the figures, and last the line
# "memory: <service idle MB> <service 32-session MB> <monitor idle MB>".
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

source "$here/service.sh"
fixtures=$here/../tests/fixtures
trayHost=$fixtures/tray-host.py
monitorPid=""
trayHostPid=""
cleanup() {
  # SIGTERM quits the monitor, which stops its service first.
  [ -n "$monitorPid" ] && kv_stop_process "$monitorPid"
  monitorPid=""
  [ -n "$trayHostPid" ] && kv_stop_process "$trayHostPid"
  trayHostPid=""
  local exe
  if [ -n "$kv_bench_work" ]; then
    # A service the monitor left behind (its copy in the private folder, by its pid).
    for exe in /proc/[0-9]*/exe; do
      [ "$(readlink "$exe" 2>/dev/null)" = "$kv_bench_work/monitor/bin/KoraVeltra" ] || continue
      exe=${exe#/proc/}
      kill -KILL "${exe%/exe}" 2>/dev/null || true
    done
    [ -d "$kv_bench_work/desktop" ] && "$fixtures/xvfb-desktop.sh" stop "$kv_bench_work/desktop"
  fi
  kv_bench_cleanup
}
trap cleanup EXIT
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
kv_service_stop

# The monitor on a private desktop, its tray icon taken by the stand-in tray host.
desktop=$kv_bench_work/desktop
"$fixtures/xvfb-desktop.sh" start "$desktop" ||
  { echo "the private X desktop did not start (Xvfb, openbox, xdotool and dbus-daemon are needed)" >&2; exit 1; }
displayName=$(sed -n 's/^DISPLAY=//p' "$desktop/env")
sessionBus=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$desktop/env")
DISPLAY=$displayName DBUS_SESSION_BUS_ADDRESS=$sessionBus "$trayHost" serve "$kv_bench_work/tray" >"$kv_bench_work/tray.out" 2>&1 &
trayHostPid=$!
for ((i = 0; i < 200; i++)); do
  [ -f "$kv_bench_work/tray/ready" ] && break
  sleep 0.05
done
[ -f "$kv_bench_work/tray/ready" ] || { echo "tray-host.py did not start:" >&2; cat "$kv_bench_work/tray.out" >&2; exit 1; }

# A copy of the program folder, so the monitor runs its own copy of the service; its
# data, runtime, configuration and lock folders are private, and no system bus is reached.
home=$kv_bench_work/monitor
mkdir -p "$home/run" "$home/config" "$home/data" "$home/etc" "$home/desktop"
chmod 700 "$home/run"
cp -r "$build/bin" "$home/bin"
read -r -a ports <<<"$(kv_free_ports 3)"
env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 DISPLAY="$displayName" DBUS_SESSION_BUS_ADDRESS="$sessionBus" \
  XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" XDG_DESKTOP_DIR="$home/desktop" \
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/data" \
  KORAVELTRA_DATA_DIR="$home/data" KORAVELTRA_SYSCONF_DIR="$home/etc" KORAVELTRA_LOCK_DIR="$home" \
  KORAVELTRA_PORTS="port=${ports[*]}" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" \
  ${KV_MEMORY_MONITOR_ENV:-} "$home/bin/KoraVeltraMonitor" >"$kv_bench_work/monitor.out" 2>&1 &
monitorPid=$!
# trayIcon: the registered icon's name and status (tray-host.py waits up to 10 s for one).
trayIcon() { DBUS_SESSION_BUS_ADDRESS=$sessionBus "$trayHost" icon 2>/dev/null | tr '\n' ' '; }
for ((i = 0; i < 30; i++)); do
  [ "$(trayIcon)" = "koraveltra-running Active " ] && break
  kill -0 "$monitorPid" 2>/dev/null || { echo "the monitor ended:" >&2; cat "$kv_bench_work/monitor.out" >&2; exit 1; }
  sleep 0.5
done
[ "$(trayIcon)" = "koraveltra-running Active " ] ||
  { echo "no running icon from the monitor: $(trayIcon)" >&2; cat "$kv_bench_work/monitor.out" >&2; exit 1; }
echo "monitor's tray item: $(DBUS_SESSION_BUS_ADDRESS=$sessionBus "$trayHost" items)"
# The start notice and the icon's first drawing settle.
sleep 2
monitorIdle=$(kv_vm_kb "$monitorPid" VmRSS)
echo "monitor idle (GTK, indicator):  $(mb "$monitorIdle") MB (peak $(mb "$(kv_vm_kb "$monitorPid" VmHWM)") MB;" \
  "anonymous $(mb "$(kv_vm_kb "$monitorPid" RssAnon)"), files $(mb "$(kv_vm_kb "$monitorPid" RssFile)")," \
  "shared $(mb "$(kv_vm_kb "$monitorPid" RssShmem)") MB)"
if [ "${KV_MEMORY_MAPS:-0}" = 1 ]; then
  # The monitor's largest resident mappings, in kB.
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anon]" : $6 } $1 == "Rss:" { rss[name] += $2 }
       END { for (n in rss) print rss[n], n }' "/proc/$monitorPid/smaps" | sort -rn | head -n 25
fi
echo "memory: $(mb "$idle") $(mb "$sessions") $(mb "$monitorIdle")"
