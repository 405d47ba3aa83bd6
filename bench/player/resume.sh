#!/usr/bin/env bash
# Prints the sound the player program loses around silence (a resume after
# a 1 s pause, play after a 1 s stop, short real files played after
# silence), for each build given, one after the other in this run.
#   bench/player/resume.sh [PLAYER_BUILD_DIR]... [-- FIGURE...]
# PLAYER_BUILD_DIR: a build whose QuiboKeyboardPlayer is measured (default:
# build); FIGURE: resume, stop or short (default: all). The short files come
# from Debian's sound-theme-freedesktop, yaru-theme-sound, oxygen-sounds and
# alsa-utils; that figure is skipped when none is installed. The services
# are started when not there: QUIBO_SOUND_SERVER (pulseaudio by default, or
# pipewire) names the sound server.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"

builds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
	builds+=("$(cd "$1" && pwd)")
	shift
done
[ "${1:-}" = -- ] && shift
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
	start_services "${QUIBO_SOUND_SERVER:-pulseaudio}" >/dev/null
	trap stop_services EXIT
fi
for build in "${builds[@]}"; do
	"$root/build/bin/bench_player_resume" "$build" "$@"
done
