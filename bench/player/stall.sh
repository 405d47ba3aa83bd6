#!/usr/bin/env bash
# Prints how the player program plays through stalled storage: the longest
# silence at the sink's monitor while the FUSE mirror's reads are held for
# 10 s and 20 s in a 5-minute MP3, and the answer times of commands and of
# the desktop interface during a stall. Needs /dev/fuse (run as root in CI).
#   bench/player/stall.sh [PLAYER_BUILD_DIR] [BENCH_BUILD_DIR]
# PLAYER_BUILD_DIR: the build whose QuiboKeyboardPlayer is measured
# (default: build); BENCH_BUILD_DIR: the build of this tree that holds the
# benchmark and the mirror (default: build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
player_build=$(cd "${1:-$root/build}" && pwd)
bench_build=$(cd "${2:-$root/build}" && pwd)
. "$root/scripts/lib.sh"

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
	start_services >/dev/null
	trap stop_services EXIT
fi
"$bench_build/bin/bench_player_stall" "$player_build"
