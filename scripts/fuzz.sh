#!/usr/bin/env bash
# Coverage-guided fuzzing of every fuzz target (tests/fuzz/fuzz_*.cpp) with libFuzzer.
#
#   scripts/fuzz.sh [seconds-per-target]      (default 600; "scripts/fuzz.sh 15" for CI)
#
# Builds the fuzz targets alone with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in their own tree ($KV_FUZZ_BUILD_DIR, default build-fuzz), then runs each target for the
# given time on its corpus build-fuzz/corpus/<target>, which starts from the target's seeds
# and the inputs kept in tests/fuzz/findings/<target>/ and grows from run to run.
# KV_FUZZ_JOBS targets run at once (default: 2 on a machine with 2 or more cores).
# A crash, leak, undefined behaviour, time-out (KV_FUZZ_TIMEOUT seconds for one input,
# default 25) or memory blow-up (KV_FUZZ_RSS_MB, default 2048) fails the script; the input
# stays in build-fuzz/findings/ and the script says how to replay it. The figures come last:
# one line per target, then "fuzz: <targets> <total executions> <crashes>".
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-600}
build=${KV_FUZZ_BUILD_DIR:-$root/build-fuzz}
timeout_seconds=${KV_FUZZ_TIMEOUT:-25}
rss_mb=${KV_FUZZ_RSS_MB:-2048}
cores=$(nproc)
jobs=${KV_FUZZ_JOBS:-$((cores >= 2 ? 2 : 1))}

if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi
for tool in clang clang++ cmake ninja flock; do
  command -v "$tool" > /dev/null || { echo "fuzz: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done

mapfile -t targets < <(cd "$root/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//' | sort)

echo "== Build the fuzz targets with clang and libFuzzer ($build)"
mkdir -p "$build"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
(
  flock 9
  CC=clang CXX=clang++ nice -n 19 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV_LIBFUZZER=ON -DKV_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" > "$build/configure.log" ||
    { cat "$build/configure.log" >&2; exit 1; }
  nice -n 19 ninja -C "$build" "${targets[@]}"
) 9> "$build/build.lock"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/corpus" "$build/findings" "$build/logs"

# One target: seed its corpus, fuzz it, keep what it found. Its figures go to logs/<t>.result.
fuzz_target() {
  local target=$1
  local program=$build/tests/fuzz/$target
  local corpus=$build/corpus/$target
  local log=$build/logs/$target.log
  mkdir -p "$corpus"
  KV_FUZZ_WRITE_SEEDS=$corpus "$program" 2> /dev/null
  if [ -d "$root/tests/fuzz/findings/$target" ]; then cp -f "$root/tests/fuzz/findings/$target"/* "$corpus"/; fi
  local status=0
  # Standard output is closed: some code under test prints there on every input.
  nice -n 19 "$program" "$corpus" -max_total_time="$seconds" -timeout="$timeout_seconds" -rss_limit_mb="$rss_mb" \
    -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" > "$log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  local crashes=0
  [ "$status" -eq 0 ] || crashes=1
  echo "$target ${executions:-0} $crashes $(ls "$corpus" | wc -l) $status" > "$build/logs/$target.result"
}

echo "== Fuzz ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
rm -f "$build"/logs/*.result
touch "$build/logs/start.stamp"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "-- $target"
  fuzz_target "$target" &
  running=$((running + 1))
done
wait || true

total_executions=0
total_crashes=0
report=()
for target in "${targets[@]}"; do
  result=$build/logs/$target.result
  if [ ! -f "$result" ]; then
    report+=("$target: did not run")
    total_crashes=$((total_crashes + 1))
    continue
  fi
  read -r _ executions crashes corpus status < "$result"
  total_executions=$((total_executions + executions))
  total_crashes=$((total_crashes + crashes))
  if [ "$crashes" -ne 0 ]; then
    echo "== $target FAILED (exit $status); the end of its log ($build/logs/$target.log):"
    grep -v -E '^#[0-9]+' "$build/logs/$target.log" | tail -40
    find "$build/findings" -name "$target-*" -newer "$build/logs/start.stamp" | while read -r finding; do
      echo "   kept input: $finding"
      echo "   replay it:  $build/tests/fuzz/$target $finding"
      echo "   or in the ordinary build:  build/tests/fuzz/$target $finding"
      echo "   (once fixed, copy it to tests/fuzz/findings/$target/ so that CTest replays it)"
    done
  fi
  report+=("$target: $executions executions, $crashes crashes, corpus $corpus inputs")
done

printf '%s\n' "${report[@]}"
echo "fuzz: ${#targets[@]} $total_executions $total_crashes"
[ "$total_crashes" -eq 0 ]
