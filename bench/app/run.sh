#!/usr/bin/env bash
# Prints the player program's figures: save/load in-process, then the
# whole-program ones against a private X server and sound server.
#   bench/app/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
. "$root/scripts/lib.sh"

"$build/bin/bench_app_state"
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
	start_services >/dev/null
	trap stop_services EXIT
fi
"$build/bin/bench_app_desktop" "$build"
