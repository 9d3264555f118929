#!/usr/bin/env bash
# Usage: bench/dialog.sh BUILD_DIR
# The time from the component's prompt call to the signing PIN window being shown and
# ready for typing, median of 10, on a private X desktop with a window manager
# (tests/fixtures/xvfb-desktop.sh). Last line: "dialog: <ms>".
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program="$build/bench/bench_dialog_ready"
[ -x "$program" ] || { echo "missing $program (build with KV_BUILD_BENCH=ON)" >&2; exit 1; }

state=$(mktemp -d "${TMPDIR:-/tmp}/kv-bench.XXXXXX")
cleanup() {
  "$here/../tests/fixtures/xvfb-desktop.sh" stop "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$here/../tests/fixtures/xvfb-desktop.sh" start "$state"
while IFS='=' read -r name value; do export "$name=$value"; done <"$state/env"
unset WAYLAND_DISPLAY
# One untimed opening warms the caches, as a desktop that has shown a window before.
"$program" "$build/bin/KoraVeltraDialog" 1 >/dev/null
"$program" "$build/bin/KoraVeltraDialog" 10
