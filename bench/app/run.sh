#!/usr/bin/env bash
# Prints the player program's figures: save/load in-process, then the
# whole-program ones against a private X server and sound server, then the
# untimed waits of app/ in the build's source.
#   bench/app/run.sh [BUILD_DIR...]     (default: build; several: one after
#   the other in the same run, for before and after)
#   QUIBO_BENCH_FIGURES="roundtrip held" chooses whole-program figures
#   (see DesktopBench.cpp); all by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
. "$root/scripts/lib.sh"

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
	start_services >/dev/null
	trap stop_services EXIT
fi
# The measuring programs are this tree's; the programs measured, each build's.
desktop=$(cd "$root/build" && pwd)/bin/bench_app_desktop
[ -x "$desktop" ] || desktop=$(cd "${builds[0]}" && pwd)/bin/bench_app_desktop
for build in "${builds[@]}"; do
	build=$(cd "$build" && pwd)
	echo "== $build"
	"$build/bin/bench_app_state"
	# shellcheck disable=SC2086 # a list of figure names
	"$desktop" "$build" ${QUIBO_BENCH_FIGURES:-}
	source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
	"$root/bench/app/waits.sh" "$source"
done
