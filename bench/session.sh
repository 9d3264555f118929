#!/usr/bin/env bash
# Usage: bench/session.sh BUILD_DIR
# Runs bench_session_open: opening a page session with the real adapter (copy into the
# session folder, load, bind, unlock, version), release not counted, logging off (an
# empty configuration folder). Two variants (see BenchSessionOpen.cpp): a fresh load per
# session, and the service's one long-lived thread. Both run on the build's program
# folder, then the fresh load again on a copy of it with the debug information stripped,
# as a package installs the libraries. Then bench_accept_check: a new TLS connection's
# accept-to-first-byte time with and without the listeners' accept policy (the peer's
# owner looked up in the kernel), KV_ACCEPT_ROUNDS (20) rounds of KV_ACCEPT_CONNECTIONS
# (200) connections to each. Prints the medians, and last the line
# "session: <ms> <us>": the fresh load from the build's program folder, and what the
# accept policy adds to a new connection.
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
program="$build/bench/bench_session_open"
[ -x "$program" ] || { echo "missing $program (build with KV_BUILD_BENCH=ON)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/etc"

# run NAME FILTER [PROGRAM_FOLDER]: one benchmark run, its CSV in $work/NAME.csv.
run() {
  KV_BENCH_PROGRAM_FOLDER="${3:-}" KORAVELTRA_SYSCONF_DIR="$work/etc" KORAVELTRA_LOCK_DIR="$work" TMPDIR="$work" \
    "$program" --benchmark_filter="$2" --benchmark_repetitions=10 --benchmark_min_time=0.5 \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/$1.csv" --benchmark_out_format=csv 2>&1
}
# median NAME BENCHMARK: the median in ms. CSV rows: "name",iterations,real_time,...;
# with manual timing real_time holds the timed open() alone.
median() {
  awk -F, -v name="\"$2/manual_time_median\"" '$1 == name { print $3; found = 1 } END { exit !found }' "$work/$1.csv"
}

run built '^sessionOpen(Fresh|SameThread)/'

stripped="$work/program"
mkdir -p "$stripped/Kora"
strip --strip-debug -o "$stripped/Kora/KoraLxGPKICryptATLADPT.so" "$build/bin/Kora/KoraLxGPKICryptATLADPT.so"
strip --strip-debug -o "$stripped/KoraLxGPKICryptATL.so" "$build/bin/KoraLxGPKICryptATL.so"
cp "$build/bin/com-classes.reg" "$stripped/"
run stripped '^sessionOpenFresh/' "$stripped"

# A new TLS connection's accept-to-first-byte time with and without the listeners' accept
# policy (bench_accept_check; an ECDSA P-384 certificate, as the service's own).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/certificate.pem" -days 1 2>/dev/null
"$build/bench/bench_accept_check" "$work/certificate.pem" "$work/key.pem" "${KV_ACCEPT_ROUNDS:-20}" \
  "${KV_ACCEPT_CONNECTIONS:-200}" | tee "$work/accept.txt"
acceptCheck=$(awk '$1 == "accept-check:" { print $2 }' "$work/accept.txt")

fresh=$(median built sessionOpenFresh)
sameThread=$(median built sessionOpenSameThread)
freshStripped=$(median stripped sessionOpenFresh)
echo "adapter as built: $(stat -c %s "$build/bin/Kora/KoraLxGPKICryptATLADPT.so") bytes," \
  "stripped: $(stat -c %s "$stripped/Kora/KoraLxGPKICryptATLADPT.so") bytes"
awk -v f="$fresh" -v t="$sameThread" -v s="$freshStripped" -v a="$acceptCheck" 'BEGIN {
  printf "new session, fresh load, adapter as built:      %.3f ms\n", f
  printf "new session, one thread (slot copy left mapped): %.3f ms\n", t
  printf "new session, fresh load, adapter stripped:      %.3f ms\n", s
  printf "accept policy on a new TLS connection:          %.1f us\n", a
  printf "session: %.3f %.1f\n", f, a
}'
