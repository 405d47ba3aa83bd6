#!/usr/bin/env bash
# A home install as an ordinary user meets it: `cmake --install` into
# ~/.local by a user who is not root, the autostart entries' Exec lines
# started as a session would, then the media keys pressed with xdotool:
# Play on an empty playlist starts the player (found through the installed
# desktop entry) on the files copied to the clipboard, and the null sink's
# monitor hears it; Stop silences it. The installed desktop entries pass
# desktop-file-validate and the icons are there at every size.
#
# Runs as the user "nobody" with a home folder of its own and its own X
# server, session bus and pulse server (needs root to switch; skipped
# otherwise). Usage: home_install_test.sh BUILD-DIR
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
	echo "needs root and setpriv to run as another user"
	exit 77
fi
for tool in xdotool xclip parec sox Xvfb dbus-daemon desktop-file-validate identify; do
	command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done

tmp=$(mktemp -d /tmp/quibo-home-install.XXXXXX)
# cmake --install writes its list of installed files into the build folder.
manifest=$build/install_manifest.txt
touch "$manifest"
chown nobody:nogroup "$tmp" "$manifest"
cleanup() {
	chown root:root "$manifest" 2>/dev/null
	rm -rf "$tmp"
}
trap cleanup EXIT

server=${QUIBO_SOUND_SERVER:-}
if [ -z "$server" ]; then
	command -v pulseaudio >/dev/null && server=pulseaudio || server=pipewire
fi

setpriv --reuid=nobody --regid=nogroup --clear-groups \
	env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
	LANG=C.UTF-8 QUIBO_BUILD="$build" QUIBO_SOURCE="$source_dir" QUIBO_SERVER="$server" \
	bash -s <<'SESSION'
set -uo pipefail
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}
cd "$HOME"

echo "== install as $(id -un) into ~/.local"
cmake --install "$QUIBO_BUILD" --prefix "$HOME/.local" >install.log 2>&1 ||
	{ cat install.log; echo "FAILED: cmake --install"; exit 1; }

# Each installed file is installed by one rule: listed once.
twice=$(sort "$QUIBO_BUILD/install_manifest.txt" | uniq -d)
[ -z "$twice" ] || fail "installed more than once: $twice"

# The entries pass the desktop's validator; every icon size is in place.
for entry in "$HOME/.local/share/applications/QuiboKeyboardPlayer.desktop" \
	"$HOME"/.config/autostart/quibo-*.desktop; do
	desktop-file-validate "$entry" >validate.log 2>&1 || fail "$entry: $(cat validate.log)"
done
icons=$HOME/.local/share/icons/hicolor
for size in 16 32 48 64 128; do
	got=$(identify -format '%wx%h' "$icons/${size}x$size/apps/QuiboKeyboardPlayer.png" 2>&1)
	[ "$got" = "${size}x$size" ] || fail "the ${size} px icon is $got"
done
grep -q '<svg' "$icons/scalable/apps/QuiboKeyboardPlayer.svg" || fail "no scalable icon"

. "$QUIBO_SOURCE/scripts/lib.sh"
start_services "$QUIBO_SERVER" >services.log 2>&1 || { cat services.log; echo "FAILED: services"; exit 1; }
pids=()
finish() {
	"$HOME/.local/bin/quibo-send" --code _QRQ >/dev/null 2>&1
	for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null; done
	for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null; done
	stop_services
}
trap finish EXIT

# The entries the session starts, and what they start.
for name in quibo-input-server quibo-selection; do
	entry=$HOME/.config/autostart/$name.desktop
	[ -f "$entry" ] || { fail "no autostart entry $entry"; continue; }
	command=$(sed -n 's/^Exec=//p' "$entry")
	case $command in
	"$HOME/.local/bin/$name"*) ;;
	*) fail "$name's Exec names $command, not the installed program" ;;
	esac
	# Field codes (%f, %U, ...) stand for nothing at login.
	read -r -a argv <<<"${command//%[a-zA-Z]/}"
	"${argv[@]}" >"$name.log" 2>&1 &
	pids+=($!)
done

tone=$HOME/Music/tone.wav
mkdir -p "$HOME/Music"
sox -n -r 44100 -c 2 -b 16 "$tone" synth 20 sine 440 gain -6 2>/dev/null
printf 'file://%s\r\n' "$tone" >uris.txt
xclip -quiet -selection clipboard -t text/uri-list -i uris.txt >/dev/null 2>&1 &
pids+=($!)

. "$QUIBO_SOURCE/tests/install/session.sh"
# The server says how many keys it grabbed; the bridge answers under the
# file manager's signature once it serves the clipboard.
wait_for 'grep -q "multimedia keys grabbed" quibo-input-server.log' 10 ||
	fail "the input server grabbed no keys"
grep -q "no filter add-on loaded" quibo-input-server.log && fail "the installed server found no add-on"
wait_for '"$HOME/.local/bin/quibo-hey" application/x-vnd.Be-TRAK count Window >/dev/null 2>&1' 10 ||
	fail "the selection bridge does not answer"

record_sink record.raw
pids+=($!)

wait_for quiet 5 || fail "the sink is not quiet before any key"
xdotool key XF86AudioPlay
wait_for loud 15 || fail "Play did not start the player on the copied file (loudness $(loudness))"
pgrep -u "$(id -u)" -x QuiboKeyboardPl >/dev/null || fail "no player runs"
xdotool key XF86AudioStop
wait_for quiet 5 || fail "Stop did not silence the player (loudness $(loudness))"

if [ $failures -ne 0 ]; then
	for log in install services quibo-input-server quibo-selection; do
		echo "--- $log.log"; cat "$log.log"
	done
	exit 1
fi
echo "home install: keys started and stopped the installed player"
SESSION
