#!/usr/bin/env bash
# Usage: bench/driverchannel.sh BUILD_DIR
# Runs bench_driver_channel: one card-layer C_GetSessionInfo (one round trip) and one
# signature (C_SignInit + C_Sign) on a SoftHSM token, with the driver in the process and
# in its child process. Prints the figures, and last the line
# "driverchannel: <µs per round trip> <µs per signature>", the child's extra cost (medians).
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program="$build/bench/bench_driver_channel"
[ -x "$program" ] || { echo "missing $program (build with KV_BUILD_BENCH=ON)" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" "$here/../tests/fixtures/make-softhsm-tokens.sh" --benchmark_repetitions=7 --benchmark_min_time=0.3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=csv 2>&1

median() {
  awk -F, -v name="\"$1_median\"" '$1 == name { print $3; found = 1 } END { exit !found }' "$out"
}
infoHere=$(median sessionInfo/0)
infoChild=$(median sessionInfo/1)
signHere=$(median signature/0)
signChild=$(median signature/1)
awk -v a="$infoHere" -v b="$infoChild" -v c="$signHere" -v d="$signChild" 'BEGIN {
  printf "C_GetSessionInfo: in process %.2f µs, child %.2f µs\n", a / 1000, b / 1000
  printf "signature:        in process %.1f µs, child %.1f µs\n", c / 1000, d / 1000
  printf "driverchannel: %.2f %.1f\n", (b - a) / 1000, (d - c) / 1000
}'
