#!/usr/bin/env bash
# The figures of the Wayland back end beside those of X11, in one run:
# ShowText to the screen (display_show_latency_bench) on the test's Xvfb and
# on a private headless sway (display_sway_run), and the player's resident
# memory 3 s after an idle start on each (from /proc/PID/status).
#   bench/display/wayland.sh [BUILD_DIR...]   (default: build; several: one
#   after the other, for before and after; a build without the Wayland back
#   end gives the X11 figures only)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build")
. "$root/scripts/lib.sh"

start_services >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"; stop_services' EXIT
mkdir -p "$home/run" "$home/config" "$home/data"
chmod 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data

# idle_memory BUILD LABEL: the player started with nothing saved; its VmRSS
# and RssAnon 3 s later.
idle_memory() {
	local build=$1 label=$2
	rm -f "$home/config/QuiboKeyboardPlayer"
	"$build/bin/QuiboKeyboardPlayer" >"$home/player.log" 2>&1 &
	local pid=$!
	sleep 3
	local rss anon
	rss=$(awk '$1 == "VmRSS:" { print $2 }' /proc/$pid/status)
	anon=$(awk '$1 == "RssAnon:" { print $2 }' /proc/$pid/status)
	"$build/bin/quibo-send" --code _QRQ >/dev/null 2>&1 || kill $pid
	wait $pid 2>/dev/null || true
	printf '  player idle on %-8s VmRSS %5.1f MB (anonymous %4.1f MB)   %s\n' "$label" \
		"$(echo "$rss / 1024" | bc -l)" "$(echo "$anon / 1024" | bc -l)" \
		"$(grep -m1 '^display:' "$home/player.log" || true)"
}
export -f idle_memory
export home

for build in "${builds[@]}"; do
	build=$(cd "$build" && pwd)
	export XDG_DATA_DIRS=$build/share
	echo "== $build"
	echo "-- Xvfb"
	"$build/bin/display_show_latency_bench" 2>/dev/null
	idle_memory "$build" X11
	if [ -x "$build/bin/display_sway_run" ]; then
		echo "-- sway (headless, 60 Hz output)"
		"$build/bin/display_sway_run" "$build/bin/display_show_latency_bench" 2>/dev/null
		"$build/bin/display_sway_run" bash -c "idle_memory '$build' Wayland"
	fi
done
echo "(targets: on sway no more than 5 ms slower than on Xvfb; idle <= 20 MB on either)"
