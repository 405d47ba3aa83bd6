#!/usr/bin/env bash
# The Debian packages as a user meets them on a Debian 12 machine: built by
# scripts/package from the checkout (lintian reports no error or warning),
# installed with `apt-get install ./...deb`; the installed player plays a
# file, answers quibo-send and quibo-hey, and is started by the session bus
# and by a media key through the installed input server; the manual pages,
# completion and entries pass installed_files_test.sh. Then the packages
# are removed (only their conffiles stay) and purged: no file of theirs is
# left in the system folders, the caches no longer name the player, and the
# saved playlist in the user's home is still there.
#
# Installs system-wide, so it needs root (skipped otherwise, status 77) and
# is not a CTest test: scripts/test runs it after every other test. It
# purges the packages when it ends, whatever happened.
#
# Usage: package_test.sh BUILD-DIR [PACKAGE-DIR]
#   BUILD-DIR    the normal build (its quibo-command-names gives the codes)
#   PACKAGE-DIR  where scripts/package writes the packages
#                (default BUILD-DIR/../build-package)
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
packages_dir=${2:-$source_dir/build-package}
packages=(quibo-keyboard-player quibo-input-server)
if [ "$(id -u)" -ne 0 ]; then
	echo "needs root to install the packages system-wide"
	exit 77
fi
for tool in apt-get dpkg-query xdotool parec sox ffmpeg Xvfb dbus-daemon dbus-send; do
	command -v $tool >/dev/null || { echo "$tool is missing"; exit 1; }
done
for pkg in "${packages[@]}"; do
	if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed; then
		echo "$pkg is installed already: this test installs and purges it; remove it first"
		exit 1
	fi
done

failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}
tmp=$(mktemp -d /tmp/quibo-package-test.XXXXXX)
pids=()
purge() {
	apt-get purge -y -q "${packages[@]}" >"$tmp/purge.log" 2>&1
}
session=0
finish() {
	# Only the player of this test's own runtime folder is asked to quit.
	[ $session = 1 ] && /usr/bin/quibo-send --code _QRQ >/dev/null 2>&1
	for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null; done
	for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null; done
	declare -F stop_services >/dev/null && stop_services
	purge
	rm -rf "$tmp"
}
trap finish EXIT
# An interrupted run (Control+C, a CI time limit) purges as well.
trap 'exit 130' INT TERM HUP

. "$source_dir/tests/install/session.sh"

echo "== scripts/package"
"$source_dir/scripts/package" "$packages_dir" || { echo "FAILED: scripts/package"; exit 1; }
debs=()
for pkg in "${packages[@]}"; do
	deb=$(ls "$packages_dir/${pkg}"_*.deb 2>/dev/null | head -1)
	[ -n "$deb" ] || { echo "FAILED: no package $pkg in $packages_dir"; exit 1; }
	debs+=("$deb")
done

echo "== apt-get install ${debs[*]##*/}"
# Nothing recommended: the machine's sound server and fonts stay as they are.
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-remove \
	"${debs[@]}" >"$tmp/install.log" 2>&1; then
	cat "$tmp/install.log"
	echo "FAILED: apt-get install"
	exit 1
fi
for pkg in "${packages[@]}"; do
	dpkg-query -L "$pkg" >>"$tmp/files"
done
programs=()
while read -r path; do
	case $path in /usr/bin/?*) programs+=("${path#/usr/bin/}") ;; esac
done <"$tmp/files"
[ ${#programs[@]} -eq 8 ] || fail "the packages hold ${#programs[@]} programs: ${programs[*]}"
man -w quibo-send >/dev/null 2>&1 || fail "man does not find quibo-send"
# The caches, updated by the triggers of the packages that own them.
grep -q 'QuiboKeyboardPlayer.desktop' /usr/share/applications/mimeinfo.cache ||
	fail "the desktop database does not list the player"
if command -v gtk-update-icon-cache >/dev/null; then
	grep -qa QuiboKeyboardPlayer /usr/share/icons/hicolor/icon-theme.cache ||
		fail "the icon cache does not hold the player's icon"
fi

echo "== installed files"
"$source_dir/tests/install/installed_files_test.sh" /usr /etc/xdg/autostart \
	"$build/data/quibo-command-names" "${programs[@]}" || fail "installed files"

echo "== the installed programs"
# A user's session of its own: home, runtime folder, X server, sound server
# and session bus (which starts the player from the installed service file).
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DATA_DIRS
# A desktop session's home has its settings folder (the player saves its
# playlist there, but does not make the folder).
mkdir -p "$HOME/Music" "$HOME/.config" && mkdir -m 700 "$XDG_RUNTIME_DIR"
session=1
cd "$HOME" || exit 1
. "$source_dir/scripts/lib.sh"
start_services "${QUIBO_SOUND_SERVER:-}" >"$tmp/services.log" 2>&1 ||
	{ cat "$tmp/services.log"; echo "FAILED: services"; exit 1; }

player=application/x-vnd.Quorbin-QuiboKeyboard-Player
tone=$HOME/Music/tone.wav
sox -n -r 44100 -c 2 -b 16 "$tone" synth 30 sine 440 gain -6 2>/dev/null
record_sink "$tmp/record.raw"
pids+=($!)
# The installed player's process (players of a build tree do not count).
player_pid() {
	local pid
	for pid in $(pgrep -u "$(id -u)" -x QuiboKeyboardPl); do
		[ "$(readlink "/proc/$pid/exe")" = /usr/bin/QuiboKeyboardPlayer ] && echo "$pid" && return
	done
}

/usr/bin/QuiboKeyboardPlayer "$tone" >"$tmp/player.log" 2>&1 &
pids+=($!)
wait_for loud 15 || fail "the installed player did not play $tone (loudness $(loudness))"
windows=$(/usr/bin/quibo-hey $player count Window 2>&1)
[[ $windows =~ ^(int32 )?[0-9]+$ ]] || fail "quibo-hey count Window answered: $windows"
/usr/bin/quibo-send stop || fail "quibo-send stop"
wait_for quiet 5 || fail "quibo-send stop did not silence the player (loudness $(loudness))"

# The media keys: the input server as its installed autostart entry starts
# it, with the add-on from the installed folder.
command=$(sed -n 's/^Exec=//p' /etc/xdg/autostart/quibo-input-server.desktop)
read -r -a argv <<<"$command"
"${argv[@]}" >"$tmp/input-server.log" 2>&1 &
pids+=($!)
wait_for 'grep -qs "multimedia keys grabbed" "$tmp/input-server.log"' 10 ||
	fail "the installed input server grabbed no keys: $(cat "$tmp/input-server.log")"
grep -q "no filter add-on loaded" "$tmp/input-server.log" && fail "the installed input server found no add-on"
xdotool key XF86AudioPlay
wait_for loud 10 || fail "the play key did not start the file again (loudness $(loudness))"

# Quit: the playlist is saved in the home folder.
/usr/bin/quibo-send --code _QRQ || fail "quibo-send --code _QRQ"
wait_for '[ -z "$(player_pid)" ]' 10 || fail "the player did not quit"
saved=$HOME/.config/QuiboKeyboardPlayer/state
/usr/bin/quibo-message "$saved" 2>&1 | grep -qF "name=\"${tone##*/}\" path=\"${tone%/*}\"" || fail "no saved playlist with $tone in $saved"

# The session bus starts the player from the installed service file.
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.QuiboKeyboardPlayer \
	/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get \
	string:org.mpris.MediaPlayer2 string:Identity >"$tmp/identity" 2>&1 ||
	fail "the bus did not start the player: $(cat "$tmp/identity")"
[ -n "$(player_pid)" ] || fail "the bus did not start the installed player"
/usr/bin/quibo-send --code _QRQ
wait_for '[ -z "$(player_pid)" ]' 10 || fail "the player started by the bus did not quit"
for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null; done
for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null; done
pids=()
stop_services

echo "== apt-get remove, then purge"
conffiles=$(for pkg in "${packages[@]}"; do dpkg-query -W -f='${Conffiles}\n' "$pkg"; done |
	awk 'NF { print $1 }' | sort)
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${packages[@]}" >"$tmp/remove.log" 2>&1 ||
	{ cat "$tmp/remove.log"; fail "apt-get remove"; }
# Removing keeps the conffiles, the autostart entries, until the purge (their
# TryExec lines keep a session from starting what is gone); nothing else.
left=$(while read -r path; do [ -f "$path" ] && echo "$path"; done <"$tmp/files" | sort)
[ "$left" = "$conffiles" ] || fail "after removing, left: $left (conffiles: $conffiles)"
purge || { cat "$tmp/purge.log"; fail "apt-get purge"; }
while read -r path; do
	[ "$path" = /. ] && continue
	# The folders it shares with other packages (/usr/bin) stay, its own go.
	if [ -e "$path" ] && { [ ! -d "$path" ] || ! dpkg-query -S "$path" >/dev/null 2>&1; }; then
		fail "left after the purge: $path"
	fi
done <"$tmp/files"
found=$(find /etc /usr /var/lib /opt -path "$source_dir" -prune -o \
	\( -iname '*quibo*' -o -iname 'org.mpris.MediaPlayer2.QuiboKeyboardPlayer*' \) -print 2>/dev/null)
[ -z "$found" ] || fail "left after the purge: $found"
for cache in /usr/share/applications/mimeinfo.cache /usr/share/icons/hicolor/icon-theme.cache; do
	[ -f "$cache" ] && grep -qa QuiboKeyboardPlayer "$cache" && fail "$cache still names the player"
done
[ -f "$saved" ] || fail "the purge took the user's saved playlist $saved"

if [ $failures -ne 0 ]; then
	for log in install player input-server services; do
		[ -f "$tmp/$log.log" ] && { echo "--- $log.log"; cat "$tmp/$log.log"; }
	done
	exit 1
fi
echo "package: built, lintian clean, installed, played, answered, purged without a trace"
