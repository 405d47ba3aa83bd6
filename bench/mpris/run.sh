#!/usr/bin/env bash
# Prints the figures of one look at each file (OneLookBench.cpp) for each
# build given, one after the other in the same run, for before and after.
#   bench/mpris/run.sh [BUILD_DIR...]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
. "$root/scripts/lib.sh"

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
	start_services >/dev/null
	trap stop_services EXIT
fi
# The measuring program is this tree's; the program measured, each build's.
bench=$(cd "$root/build" && pwd)/bin/mpris_one_look_bench
for build in "${builds[@]}"; do
	build=$(cd "$build" && pwd)
	echo "== $build"
	QUIBO_BUILD_DIR=$build "$bench"
done
