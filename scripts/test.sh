#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then builds the
# unit tests again with AddressSanitizer + UndefinedBehaviorSanitizer and runs them.
# Last the short robustness runs: fuzzing, soak and kill -9 (each script runs longer
# with a larger argument). Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
kv_install_missing_packages

# Every package is installed now: a test that would skip for a missing tool fails instead.
export KV_REQUIRE_TOOLS=${KV_REQUIRE_TOOLS:-1}

build=${KV_BUILD_DIR:-$KV_ROOT/build}
asan_build=${KV_ASAN_BUILD_DIR:-$KV_ROOT/build-asan}

echo "== Build ($build)"
kv_build "$build"
echo "== Tests"
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"

echo "== Sanitizer build ($asan_build)"
kv_build "$asan_build" -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
echo "== Unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan_build" -L unit --output-on-failure --timeout 600 -j "$(nproc)"

echo "== Fuzzing (libFuzzer, 15 s per target)"
"$KV_ROOT/scripts/fuzz.sh" 15
echo "== Soak (short): sanitizer build and normal build"
KV_ASAN_BUILD_DIR="$asan_build" KV_BUILD_DIR="$build" "$KV_ROOT/scripts/soak.sh" 200
echo "== kill -9 under the monitor's keeper (short)"
KV_BUILD_DIR="$build" "$KV_ROOT/scripts/kill9.sh" 5
