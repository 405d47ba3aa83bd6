#!/usr/bin/env bash
# Every program and tool answers --help (its usage on standard output,
# status 0) and --version (name and version, status 0), and takes the words
# after "--" as operands, never as options. Usage: program_options_test.sh
# BUILD-DIR VERSION
set -uo pipefail
bin=$1/bin
version=$2
failures=0
fail() {
	echo "FAILED: $*"
	failures=$((failures + 1))
}
tmp=$(mktemp -d)
player_pid=
finish() {
	[ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
	rm -rf "$tmp"
}
trap finish EXIT

for program in QuiboKeyboardPlayer quibo-input-server quibo-send quibo-hey quibo-message \
	quibo-query quibo-selection quibo-mixer quibo-fake-tracker; do
	[ -x "$bin/$program" ] || { fail "$program was not built"; continue; }
	for option in --help -h; do
		out=$(timeout 10 "$bin/$program" $option 2>"$tmp/err")
		status=$?
		[ $status -eq 0 ] || fail "$program $option: status $status"
		[[ $out == "usage: $program"* ]] || fail "$program $option printed: $out"
		[ -s "$tmp/err" ] && fail "$program $option wrote to standard error: $(cat "$tmp/err")"
	done
	out=$(timeout 10 "$bin/$program" --version 2>&1)
	status=$?
	{ [ $status -eq 0 ] && [ "$out" = "$program $version" ]; } ||
		fail "$program --version: status $status, printed: $out"
done

# After "--" a word is a file, even one that looks like an option.
printf 'not a message' >"$tmp/--help"
out=$(cd "$tmp" && "$bin/quibo-message" -- --help 2>&1)
[[ $out == *"--help: not a flattened message"* ]] || fail "quibo-message -- --help printed: $out"

# The player given "-- --version" starts as a player (it answers scripting
# requests) instead of printing its version. Its own runtime folder, home and
# silent sink keep it apart from anything else that runs.
mkdir -m 700 "$tmp/run" "$tmp/home"
export XDG_RUNTIME_DIR=$tmp/run HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config
export QUIBO_AUDIO_SINK=null QUIBO_MIXER=software
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
"$bin/QuiboKeyboardPlayer" -- --version >"$tmp/player.log" 2>&1 &
player_pid=$!
answered=0
for _ in $(seq 100); do
	if "$bin/quibo-hey" application/x-vnd.Quorbin-QuiboKeyboard-Player count Window \
		>/dev/null 2>&1; then
		answered=1
		break
	fi
	kill -0 $player_pid 2>/dev/null || break
	sleep 0.1
done
[ $answered -eq 1 ] || fail "QuiboKeyboardPlayer -- --version did not run as the player"
grep -q "$version" "$tmp/player.log" && fail "QuiboKeyboardPlayer -- --version printed its version"
"$bin/quibo-send" --code _QRQ >/dev/null 2>&1
for _ in $(seq 100); do
	kill -0 $player_pid 2>/dev/null || break
	sleep 0.1
done
kill -0 $player_pid 2>/dev/null && fail "the player did not quit when asked"
wait $player_pid 2>/dev/null
player_pid=

[ $failures -eq 0 ] && echo "options: all programs answered"
exit $((failures != 0))
