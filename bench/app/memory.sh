#!/usr/bin/env bash
# Prints the player's resident memory: idle (nothing opened since start,
# read 3 s after the start) and while playing an MP3, from
# /proc/PID/status, with the number of shared libraries mapped and whether
# any FFmpeg library is among them.
#   bench/app/memory.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
. "$root/scripts/lib.sh"

if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
	start_services >/dev/null
	trap stop_services EXIT
fi

home=$(mktemp -d)
cleanup_home() { rm -rf "$home"; }
trap 'cleanup_home; [ -n "${QUIBO_SERVICES_DIR:-}" ] && stop_services' EXIT
mkdir -p "$home/run" "$home/config" "$home/data" "$home/music"
chmod 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
export XDG_DATA_DIRS=$build/share SDL_AUDIODRIVER=pulseaudio
tone=$home/music/tone.mp3
ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=440:d=30 "$tone"

field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
libraries() { awk '$6 ~ /\.so/ { print $6 }' "/proc/$1/maps" | sort -u; }

# measure LABEL [FILE...]: starts the player, waits 3 s, prints one line.
measure() {
	local label=$1
	shift
	"$build/bin/QuiboKeyboardPlayer" "$@" >"$home/player.log" 2>&1 &
	local pid=$!
	sleep 3
	local rss anon file count ffmpeg
	rss=$(field $pid VmRSS)
	anon=$(field $pid RssAnon)
	file=$(field $pid RssFile)
	count=$(libraries $pid | wc -l)
	ffmpeg=$(libraries $pid | grep -c -E '/lib(av(codec|format|util)|swresample)\.so' || true)
	"$build/bin/quibo-send" --code _QRQ >/dev/null 2>&1 || kill $pid
	wait $pid 2>/dev/null || true
	printf '%-8s VmRSS %6.1f MB (anonymous %5.1f MB, file %5.1f MB), %3d libraries mapped, %d of them FFmpeg\n' \
		"$label" "$(echo "$rss / 1024" | bc -l)" "$(echo "$anon / 1024" | bc -l)" \
		"$(echo "$file / 1024" | bc -l)" "$count" "$ffmpeg"
}

measure idle
measure playing "$tone"
echo "(target: idle <= 20 MB)"
