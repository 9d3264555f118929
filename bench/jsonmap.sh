#!/usr/bin/env bash
# Usage: bench/jsonmap.sh BUILD_DIR
# Runs bench_jsonmap: the request record's round trip (parse, read every key, response
# text, free) against RapidJSON's DOM parse of the same 20-key request. Prints the
# figures, and last the line "jsonmap: <ratio>", ratio = round trip / RapidJSON parse
# (medians of the repetitions).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
program="$build/bench/bench_jsonmap"
[ -x "$program" ] || { echo "missing $program (build with KV_BUILD_BENCH=ON)" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" --benchmark_filter='^(jsonMapRoundTrip|rapidJsonDomParse)$' --benchmark_repetitions=12 --benchmark_min_time=0.2 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=csv 2>&1

# CSV rows: "name",iterations,real_time,cpu_time,time_unit,...
median() {
  awk -F, -v name="\"$1_median\"" '$1 == name { print $4; found = 1 } END { exit !found }' "$out"
}
roundTrip=$(median jsonMapRoundTrip)
rapidjson=$(median rapidJsonDomParse)
awk -v a="$roundTrip" -v b="$rapidjson" 'BEGIN {
  printf "round trip (parse + 20 reads + response + free): %.1f ns\n", a
  printf "RapidJSON DOM parse of the same text:            %.1f ns\n", b
  printf "jsonmap: %.3f\n", a / b
}'
