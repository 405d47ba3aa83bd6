#!/usr/bin/env bash
# Every program and tool answers --help (its usage on standard output,
# status 0) and --version (name and version, status 0), takes the words
# after "--" as operands, never as options, refuses an unknown option
# (status 2, with its usage) and names a file that does not exist.
# Usage: program_options_test.sh BUILD-DIR VERSION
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
# Until the player of $player_pid answers scripting requests (status 0), or
# has ended or taken 10 s (status 1).
wait_for_player() {
	for _ in $(seq 100); do
		"$bin/quibo-hey" application/x-vnd.Quorbin-QuiboKeyboard-Player count Window \
			>/dev/null 2>&1 && return 0
		kill -0 $player_pid 2>/dev/null || return 1
		sleep 0.1
	done
	return 1
}
quit_player() {
	"$bin/quibo-send" --code _QRQ >/dev/null 2>&1
	for _ in $(seq 100); do
		kill -0 $player_pid 2>/dev/null || break
		sleep 0.1
	done
	kill -0 $player_pid 2>/dev/null && fail "the player did not quit when asked"
	kill $player_pid 2>/dev/null
	wait $player_pid 2>/dev/null
	player_pid=
}
"$bin/QuiboKeyboardPlayer" -- --version >"$tmp/player.log" 2>&1 &
player_pid=$!
wait_for_player || fail "QuiboKeyboardPlayer -- --version did not run as the player"
grep -q "$version" "$tmp/player.log" && fail "QuiboKeyboardPlayer -- --version printed its version"
quit_player

# Unknown options and missing files, one table across the programs. An
# unknown option: the program says so on standard error with its usage and
# ends with status 2, doing nothing else (the player does not become the
# player). A file that does not exist ($missing) is named on standard error;
# the player then runs as the player, and is asked to quit. A row: what it
# ends with (a status, or "player"), what standard error must hold, the
# program and its arguments.
missing=$tmp/missing.mp3
cases=(
	"2 unknown.option:.--bogus QuiboKeyboardPlayer --bogus"
	"2 unknown.option:.--bogus QuiboKeyboardPlayer song.mp3 --bogus"
	"2 unknown.argument:.--bogus quibo-input-server --bogus"
	"2 unknown.option:.--bogus quibo-send --bogus play"
	"2 unknown.option:.--bogus quibo-hey --bogus"
	"2 unknown.option:.--bogus quibo-message --bogus"
	"2 unknown.option:.--bogus quibo-query --bogus"
	"2 unknown.option:.--bogus quibo-query run --bogus"
	"2 unknown.option:.--bogus quibo-selection --bogus"
	"2 unknown.option:.--bogus quibo-mixer --bogus"
	"2 unknown.option:.--bogus quibo-fake-tracker --bogus"
	"1 $missing quibo-message $missing"
	"1 cannot.find.$missing:.No.such.file quibo-query expand $missing"
	"2 no.command.code.given quibo-send"
	"2 no.command.code.given quibo-send --launch"
	"2 one.command.code.at.a.time,.not.\"play\".and.\"next\" quibo-send play next"
	"2 one.command.code.at.a.time,.not.\"play\".and.\"_QRQ\" quibo-send play --code _QRQ"
	"2 --to.needs.a.value quibo-send play --to"
	"1 no.desktop.entry.names.that.signature quibo-send --launch --to application/x-vnd.Nobody-Here play"
	"2 --enqueue.and.--next.exclude.each.other QuiboKeyboardPlayer --enqueue --next song.mp3"
	"2 unknown.option:.--queue QuiboKeyboardPlayer --queue song.mp3"
	"1 $missing quibo-query type $missing"
	"player $missing QuiboKeyboardPlayer $missing"
	"player $missing QuiboKeyboardPlayer -- $missing"
	"player $missing QuiboKeyboardPlayer --enqueue $missing"
)
for row in "${cases[@]}"; do
	read -r -a words <<<"$row"
	expected=${words[0]}
	said=${words[1]}
	program=${words[2]}
	if [ "$expected" = player ]; then
		"$bin/$program" "${words[@]:3}" >"$tmp/out" 2>"$tmp/err" &
		player_pid=$!
		wait_for_player || fail "$row: the player did not run"
		quit_player
	else
		timeout 10 "$bin/$program" "${words[@]:3}" >"$tmp/out" 2>"$tmp/err"
		status=$?
		[ "$status" = "$expected" ] || fail "$row: status $status"
		[ -s "$tmp/out" ] && fail "$row wrote to standard output: $(cat "$tmp/out")"
	fi
	grep -q -- "$said" "$tmp/err" || fail "$row: standard error: $(cat "$tmp/err")"
	if [ "$expected" = 2 ]; then
		grep -q "^usage: $program" "$tmp/err" || fail "$row: no usage on standard error"
	fi
done
# A negative number is a value, not an option.
out=$(timeout 10 "$bin/quibo-hey" application/x-vnd.Quorbin-None set Volume to -5 2>&1)
[[ $out == *"unknown option"* ]] && fail "quibo-hey took -5 for an option: $out"

[ $failures -eq 0 ] && echo "options: all programs answered"
exit $((failures != 0))
