#!/usr/bin/env bash
# Prints the player's resident memory: idle (nothing opened since start,
# read 3 s after the start) and while playing each file, from
# /proc/PID/status (the most seen once a second over the first
# $QUIBO_MEMORY_SECONDS seconds of play, default 20, so that what is read
# and decoded ahead is counted), with the number of shared libraries mapped
# and whether any FFmpeg library is among them.
#   bench/app/memory.sh [BUILD_DIR] [FILE...]     (default: build)
# Without files: a 30-second MP3, a 5-minute 320 kb/s MP3 and a 5-minute
# FLAC, made with ffmpeg from pink noise (which compresses as music does).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
. "$root/scripts/lib.sh"
seconds=${QUIBO_MEMORY_SECONDS:-20}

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

files=("$@")
if [ ${#files[@]} = 0 ]; then
	music=$home/music
	ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=440:d=30 "$music/tone.mp3"
	noise="anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=300"
	ffmpeg -nostdin -loglevel error -f lavfi -i "$noise" -ac 2 -c:a libmp3lame -b:a 320k \
		"$music/5min-320k.mp3"
	ffmpeg -nostdin -loglevel error -f lavfi -i "$noise" -ac 2 -c:a flac "$music/5min.flac"
	files=("$music/tone.mp3" "$music/5min-320k.mp3" "$music/5min.flac")
fi

field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
libraries() { awk '$6 ~ /\.so/ { print $6 }' "/proc/$1/maps" | sort -u; }
mb() { echo "$1 / 1024" | bc -l; }

# measure LABEL WAIT [FILE]: starts the player (playing FILE), reads its
# memory once a second for WAIT seconds, prints one line with the most seen.
measure() {
	local label=$1 wait=$2
	shift 2
	"$build/bin/QuiboKeyboardPlayer" "$@" >"$home/player.log" 2>&1 &
	local pid=$!
	local rss=0 anon=0 file=0 now
	for _ in $(seq "$wait"); do
		sleep 1
		now=$(field $pid VmRSS)
		if [ "${now:-0}" -gt "$rss" ]; then
			rss=$now
			anon=$(field $pid RssAnon)
			file=$(field $pid RssFile)
		fi
	done
	local count ffmpeg
	count=$(libraries $pid | wc -l)
	ffmpeg=$(libraries $pid | grep -c -E '/lib(av(codec|format|util)|swresample)\.so' || true)
	"$build/bin/quibo-send" --code _QRQ >/dev/null 2>&1 || kill $pid
	wait $pid 2>/dev/null || true
	printf '%-22s VmRSS %6.1f MB (anonymous %5.1f MB, file %5.1f MB), %3d libraries mapped, %d of them FFmpeg\n' \
		"$label" "$(mb "$rss")" "$(mb "$anon")" "$(mb "$file")" "$count" "$ffmpeg"
}

measure idle 3
for file in "${files[@]}"; do
	measure "$(basename "$file")" "$seconds" "$file"
done
echo "(targets: idle <= 20 MB; a 5-minute 320 kb/s MP3 <= 50 MB, a 5-minute FLAC <= 70 MB)"
