#!/usr/bin/env bash
# Usage: scripts/soak.sh [REQUESTS]   (default 1000; CI runs the short mode: scripts/soak.sh 200)
#
# The soak run: tests/robustness/soak_client.py sends REQUESTS real page requests over 50
# keep-alive TLS connections: 10 % of them closed part-way through the declared body,
# preflights, VeltraEcho on the real adapter, calls to the test adapter in sessions that
# are opened, used, closed and evicted (a churn of 33 sessions against the 32 slots).
# Every answer is checked. A warm-up of WARMUP requests (default 200) comes first; the
# service's open descriptors and resident memory are read after it and at the end, each
# once the client's connections are gone and the session table is empty again.
#
# The load runs twice, each time against a service in private folders stopped with
# SIGTERM at the end:
#  1. the service built with AddressSanitizer + UndefinedBehaviorSanitizer, leak
#     detection on: any sanitizer report (leaks at the exit included) fails the run;
#  2. the service of the normal build: its resident memory is the one measured. Under
#     AddressSanitizer every load of an adapter copy (each session loads one) leaves the
#     sanitizer's own bookkeeping and shadow pages behind, and its quarantine holds
#     freed blocks back, so the sanitizer build's memory grows with the number of
#     sessions opened whatever the service does; that figure is printed, not judged.
# Fails on a wrong answer, a sanitizer report, an unclean exit, any descriptor growth
# in either run, or resident memory growth of the normal build above
# KV_SOAK_RSS_ALLOWANCE_KIB (default 4096): the C library keeps freed memory in its
# per-thread arenas and returns only what lies at their top, so equal runs end a few
# hundred KiB apart; a leak of 4 KiB per request exceeds the allowance in the
# 1,000-request run, and smaller ones are LeakSanitizer's to find.
#
# Environment: KV_ASAN_BUILD_DIR (default $KV_ROOT/build-asan, configured as
# scripts/test.sh does), KV_BUILD_DIR (default $KV_ROOT/build); only the programs the
# run needs are built. WARMUP, KV_SOAK_RSS_ALLOWANCE_KIB.
# Last line: "soak: <requests> <errors> <fd growth> <rss growth KiB>".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
source "$KV_ROOT/bench/service.sh"

requests=${1:-1000}
warmup=${WARMUP:-200}
allowance=${KV_SOAK_RSS_ALLOWANCE_KIB:-4096}
asan_build=${KV_ASAN_BUILD_DIR:-$KV_ROOT/build-asan}
build=${KV_BUILD_DIR:-$KV_ROOT/build}
client="$KV_ROOT/tests/robustness/soak_client.py"
[[ $requests =~ ^[0-9]+$ ]] && ((requests > 0)) || { echo "usage: $0 [REQUESTS]" >&2; exit 2; }

# build_programs DIR [cmake options...]: configures DIR once and builds what the run needs.
build_programs() {
  local dir=$1
  shift
  (
    exec 9>"$dir.lock"
    flock 9
    if [ ! -f "$dir/build.ninja" ]; then
      nice -n 19 cmake -S "$KV_ROOT" -B "$dir" -G Ninja "$@"
    fi
    nice -n 19 cmake --build "$dir" --parallel "$(nproc)" \
      --target KoraVeltra KoraLxGPKICryptATLADPT KoraLxGPKICryptATL KoraTestAdapter
  )
}

echo "== Sanitizer build ($asan_build)"
build_programs "$asan_build" -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
if ! grep -q '^KV_SANITIZE:BOOL=ON' "$asan_build/CMakeCache.txt"; then
  echo "$asan_build is not a sanitizer build" >&2
  exit 1
fi
echo "== Normal build ($build)"
build_programs "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

trap kv_bench_cleanup EXIT
trap 'exit 130' INT TERM
kv_bench_init

# Private home, configuration and runtime folders: the user's own are never touched.
home="$kv_bench_work/home"
mkdir -p "$home/config" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
export KORAVELTRA_DUMP_DIR="$kv_bench_work"
reports="$kv_bench_work/sanitizer"

open_descriptors() { find "/proc/$kv_service_pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }

# settle: waits (up to 20 s) until the service's descriptor count stayed the same for a
# second, so that connections the client closed are gone on the service's side too.
settle() {
  local last=-1 same=0 now i
  for ((i = 0; i < 100 && same < 5; i++)); do
    sleep 0.2
    now=$(open_descriptors)
    if ((now == last)); then same=$((same + 1)); else same=0; fi
    last=$now
  done
}

# A process that has ended but is not reaped yet (state Z) counts as gone.
running() { kill -0 "$1" 2>/dev/null && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# soak_run BUILD LABEL: the warm-up and the load against a fresh service of BUILD, then
# SIGTERM. Sets sent, errors, fd_growth, rss_growth.
soak_run() {
  local build=$1 label=$2 summary warm fd_before rss_before fd_after rss_after pid status=0 i
  sent=0 errors=$requests fd_growth=0 rss_growth=0
  echo "== $label: service $build/bin/KoraVeltra"
  kv_service_start "$build"
  local authority
  authority="$(kv_service_tls_folder)/KoraVeltra-LocalCA.crt"

  warm=$(python3 "$client" "$kv_service_port" "$authority" "$warmup" 50 1) || true
  echo "warm-up: $warm"
  running "$kv_service_pid" || { fail "$label: the service ended during the warm-up"; return; }
  settle
  fd_before=$(open_descriptors)
  rss_before=$(kv_vm_kb "$kv_service_pid" VmRSS)

  summary=$(python3 "$client" "$kv_service_port" "$authority" "$requests" 50 2) || true
  echo "load: $summary"
  running "$kv_service_pid" || { fail "$label: the service ended during the load"; return; }
  settle
  fd_after=$(open_descriptors)
  rss_after=$(kv_vm_kb "$kv_service_pid" VmRSS)
  echo "descriptors $fd_before -> $fd_after, resident $rss_before -> $rss_after KiB"

  pid=$kv_service_pid
  kill -TERM "$pid"
  for ((i = 0; i < 600; i++)); do
    running "$pid" || break
    sleep 0.1
  done
  if running "$pid"; then
    fail "$label: the service did not end within 60 s of SIGTERM"
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || status=$?
  kv_service_pid=""
  ((status == 0)) || fail "$label: the service's exit status was $status"

  sent=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$summary")
  errors=$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<<"$summary")
  local warm_errors
  warm_errors=$(sed -n 's/.*errors=\([0-9]*\).*/\1/p' <<<"$warm")
  sent=${sent:-0}
  errors=$((${errors:-$requests} + ${warm_errors:-$warmup}))
  fd_growth=$((fd_after - fd_before))
  rss_growth=$((rss_after - rss_before))
  ((sent == requests)) || fail "$label: only $sent of $requests requests were sent"
  ((errors == 0)) || fail "$label: $errors wrong answers"
  ((fd_growth <= 0)) || fail "$label: descriptors grew by $fd_growth"
}

# 1. Sanitizers: reports go to files, one per process.
ASAN_OPTIONS="detect_leaks=1:log_path=$reports:log_exe_name=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports" \
  soak_run "$asan_build" "sanitizer build"
asan_errors=$errors asan_sent=$sent asan_fd_growth=$fd_growth
echo "sanitizer build: resident memory grew by $rss_growth KiB (not judged)"
if compgen -G "$reports*" >/dev/null; then
  fail "sanitizer reports:"
  cat "$reports"* >&2
fi

# 2. The normal build, for the resident memory.
soak_run "$build" "normal build"
((rss_growth <= allowance)) || fail "normal build: resident memory grew by $rss_growth KiB (allowed: $allowance)"

total_errors=$((asan_errors + errors))
fd_max=$((asan_fd_growth > fd_growth ? asan_fd_growth : fd_growth))
echo "soak: $asan_sent $total_errors $fd_max $rss_growth"
exit "$failed"
