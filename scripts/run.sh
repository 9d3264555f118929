#!/usr/bin/env bash
# Installs what is missing, builds the programs, and runs the main job.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
kv_install_missing_packages

build=${KV_BUILD_DIR:-$KV_ROOT/build}
kv_build "$build"
echo "Built into $build/bin. The service program arrives with the next milestone;"
echo "for now the support library and the platform layer are built and tested (./scripts/test.sh)."
