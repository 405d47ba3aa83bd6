#!/usr/bin/env bash
# Prints what the player program costs while it plays, against FFmpeg's own
# decoding of the same file, for each build given, in one run: 60 s of pink
# noise (sox) as a 192 kbit/s MP3 and as FLAC, 44.1 kHz stereo, played in
# real time into the bench's own pulse server (a 48 kHz null sink, so the
# sound is resampled on the way). Medians of three rounds, the builds taking
# turns:
#   player   the program's CPU per second of audio from 2 s after its start
#            to the end of the file (every thread: the sum of their
#            schedstat run times), and over its whole run with its start
#            and its end (user + system);
#   server   the pulse server's CPU per second of audio over the first span;
#   ffmpeg   `ffmpeg -i FILE -f null -` (user + system, its start with it);
#   ratio    the player against ffmpeg: while it plays, and whole runs
#            (target <= 1.15).
#   bench/player/cpu.sh [pulseaudio|pipewire] [BUILD_DIR...]   (default: pulseaudio build)
# QUIBO_BENCH_SECONDS and QUIBO_BENCH_ROUNDS change the length and rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
server=pulseaudio
if [ "${1:-}" = pulseaudio ] || [ "${1:-}" = pipewire ]; then
	server=$1
	shift
fi
builds=()
for build in "${@:-$root/build}"; do
	builds+=("$(cd "$build" && pwd)")
done
. "$root/scripts/lib.sh"
start_services "$server" >/dev/null
work=$(mktemp -d /tmp/quibo-cpu-bench.XXXXXX)
trap 'stop_services; rm -rf "$work"' EXIT
seconds=${QUIBO_BENCH_SECONDS:-60}
rounds=${QUIBO_BENCH_ROUNDS:-3}
TIMEFORMAT='%3U %3S'

# The run time, in nanoseconds, of every thread of the processes given.
run_ns() {
	local pid total=0 task
	for pid in "$@"; do
		for task in /proc/"$pid"/task/*/schedstat; do
			[ -r "$task" ] || continue
			total=$((total + $(cut -d' ' -f1 "$task" 2>/dev/null || echo 0)))
		done
	done
	echo "$total"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

sox -n -r 44100 -c 2 -b 16 "$work/pink.wav" synth "$seconds" pinknoise vol 0.3
ffmpeg -nostdin -loglevel error -y -i "$work/pink.wav" -c:a libmp3lame -b:a 192k "$work/pink.mp3"
ffmpeg -nostdin -loglevel error -y -i "$work/pink.wav" -c:a flac "$work/pink.flac"
servers=("${QUIBO_SOUND_PIDS[@]}")
files=(pink.mp3 pink.flac)

# One round of a build and a file: "steady whole server", in ms per second.
play_once() {
	local build=$1 file=$2 home="$work/home" shell player
	rm -rf "$home"
	mkdir -p "$home/run" "$home/config" "$home/data"
	(
		export XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
		export XDG_DATA_DIRS=$build/share
		time "$build/bin/QuiboKeyboardPlayer" "$work/$file" 2>/dev/null
	) 2>"$work/time" &
	shell=$!
	sleep 2
	player=$(pgrep -n -P "$shell")
	local player_from server_from player_to server_to
	player_from=$(run_ns "$player")
	server_from=$(run_ns "${servers[@]}")
	sleep $((seconds - 2))
	player_to=$(run_ns "$player")
	server_to=$(run_ns "${servers[@]}")
	XDG_RUNTIME_DIR=$home/run "$build/bin/quibo-send" _QRQ >/dev/null 2>&1 || kill "$player"
	wait "$shell" 2>/dev/null || true
	awk -v span=$((seconds - 2)) -v s="$seconds" -v p=$((player_to - player_from)) \
		-v d=$((server_to - server_from)) -v t="$(tail -1 "$work/time")" \
		'BEGIN { split(t, a, " "); printf "%.3f %.3f %.3f\n", p / 1e6 / span, (a[1] + a[2]) * 1000 / s, d / 1e6 / span }'
}

echo "cpu: $seconds s of pink noise, 44.1 kHz stereo, in real time into a 48 kHz $server null sink (median of $rounds)"
declare -A ffmpeg_ms results
for file in "${files[@]}"; do
	values=()
	for _ in $(seq "$rounds"); do
		t=$( { time ffmpeg -nostdin -loglevel error -i "$work/$file" -f null - ; } 2>&1 | tail -1)
		values+=("$(awk -v t="$t" -v s="$seconds" 'BEGIN { split(t, a, " "); printf "%.3f", (a[1] + a[2]) * 1000 / s }')")
	done
	ffmpeg_ms[$file]=$(median "${values[@]}")
done
for round in $(seq "$rounds"); do
	for build in "${builds[@]}"; do
		for file in "${files[@]}"; do
			results[$build/$file/$round]=$(play_once "$build" "$file")
		done
	done
done
for build in "${builds[@]}"; do
	echo "== $build"
	for file in "${files[@]}"; do
		steady=() whole=() daemon=()
		for round in $(seq "$rounds"); do
			read -r s w d <<<"${results[$build/$file/$round]}"
			steady+=("$s") whole+=("$w") daemon+=("$d")
		done
		s=$(median "${steady[@]}") w=$(median "${whole[@]}") d=$(median "${daemon[@]}")
		f=${ffmpeg_ms[$file]}
		printf "  %-9s player %s ms/s (whole run %s)  server %s ms/s  ffmpeg %s ms/s  ratio %.2f (whole run %.2f)\n" \
			"$file" "$s" "$w" "$d" "$f" "$(awk -v a="$s" -v b="$f" 'BEGIN { print a / b }')" \
			"$(awk -v a="$w" -v b="$f" 'BEGIN { print a / b }')"
	done
done
