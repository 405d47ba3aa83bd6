#!/usr/bin/env bash
# Prints the player's resident memory and its wake-ups while idle: started
# with no saved state, and started on a saved playlist of one file and of
# two that had played to their end (the usual state after an album) or
# been stopped halfway, each read 3 s after the start, the wake-ups (context
# switches of all its threads) counted over the 10 s after that; and while
# playing an MP3. From /proc/PID/status, with the number of shared libraries
# mapped and whether any FFmpeg library is among them.
#   bench/app/memory.sh [BUILD_DIR...]     (default: build; several: one
#   after the other in the same run, for before and after)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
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
export SDL_AUDIODRIVER=pulseaudio
tone=$home/music/tone.mp3 short=$home/music/short.mp3 other=$home/music/other.mp3
ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=440:d=30 "$tone"
ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=440:d=1 "$short"
ffmpeg -nostdin -loglevel error -f lavfi -i sine=f=660:d=1 "$other"

field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
libraries() { awk '$6 ~ /\.so/ { print $6 }' "/proc/$1/maps" | sort -u; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s }'; }
quit_player() {
	"$build/bin/quibo-send" --code _QRQ >/dev/null 2>&1 || kill "$1"
	wait "$1" 2>/dev/null || true
}

# measure LABEL WAKEUPS [FILE...]: starts the player, waits 3 s, prints one
# line; with WAKEUPS 1 also the wake-ups of the 10 s after.
measure() {
	local label=$1 wakeups=$2
	shift 2
	"$build/bin/QuiboKeyboardPlayer" "$@" >"$home/player.log" 2>&1 &
	local pid=$!
	sleep 3
	local rss anon file count ffmpeg woke=""
	rss=$(field $pid VmRSS)
	anon=$(field $pid RssAnon)
	file=$(field $pid RssFile)
	count=$(libraries $pid | wc -l)
	ffmpeg=$(libraries $pid | grep -c -E '/lib(av(codec|format|util)|swresample)\.so' || true)
	if [ "$wakeups" = 1 ]; then
		local before
		before=$(switches $pid)
		sleep 10
		woke=$(printf ', %d wake-ups in 10 s' $(($(switches $pid) - before)))
	fi
	quit_player $pid
	printf '%-26s VmRSS %6.1f MB (anonymous %5.1f MB, file %5.1f MB), %3d libraries mapped, %d of them FFmpeg%s\n' \
		"$label" "$(echo "$rss / 1024" | bc -l)" "$(echo "$anon / 1024" | bc -l)" \
		"$(echo "$file / 1024" | bc -l)" "$count" "$ffmpeg" "$woke"
}

# saved_state HOW FILE...: leaves the settings file of a session that
# played the files to their end ("ended") or stopped halfway ("stopped").
saved_state() {
	local how=$1
	shift
	rm -rf "$home/config/QuiboKeyboardPlayer"
	"$build/bin/QuiboKeyboardPlayer" "$@" >/dev/null 2>&1 &
	local pid=$!
	if [ "$how" = ended ]; then
		sleep $((2 + $#))
	else
		sleep 0.5
		"$build/bin/quibo-send" stop >/dev/null 2>&1
		sleep 0.3
	fi
	quit_player $pid
}

for build in "${builds[@]}"; do
	build=$(cd "$build" && pwd)
	export XDG_DATA_DIRS=$build/share
	echo "== $build"
	rm -rf "$home/config/QuiboKeyboardPlayer"
	measure "idle, nothing saved" 1
	saved_state ended "$short"
	measure "idle, 1 file ended" 1
	saved_state ended "$short" "$other"
	measure "idle, 2 files ended" 1
	saved_state stopped "$short" "$other"
	measure "idle, stopped halfway" 1
	rm -rf "$home/config/QuiboKeyboardPlayer"
	measure playing 0 "$tone"
done
echo "(target: idle <= 20 MB and 0 wake-ups in 10 s in every saved state)"
