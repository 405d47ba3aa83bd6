#!/usr/bin/env bash
# Prints how soon the player program is silent and paused once the sink it
# plays on is unloaded, for the player of each build given (the benchmark
# itself is this tree's build), under a pulse server of its own.
#   bench/sound/unplug.sh [BUILD_DIR...]     (default: build; several: one
#   after the other in the same run, for before and after)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=()
for build in "${@:-$root/build}"; do builds+=("$(cd "$build" && pwd)"); done
. "$root/scripts/lib.sh"
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
	start_services >/dev/null
	trap stop_services EXIT
fi
"$root/build/bin/unplug_bench" "${builds[@]}"
