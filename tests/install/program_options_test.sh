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

# An unknown option: every program says so on standard error with its usage
# and ends with status 2, doing nothing else (the player does not become
# the player). One row a program: the program and its arguments.
unknown_option_cases=(
	"QuiboKeyboardPlayer --bogus"
	"QuiboKeyboardPlayer song.mp3 --bogus"
	"quibo-input-server --bogus"
	"quibo-send --bogus play"
	"quibo-hey --bogus"
	"quibo-message --bogus"
	"quibo-query --bogus"
	"quibo-query run --bogus"
	"quibo-selection --bogus"
	"quibo-mixer --bogus"
	"quibo-fake-tracker --bogus"
)
for row in "${unknown_option_cases[@]}"; do
	read -r -a words <<<"$row"
	program=${words[0]}
	timeout 10 "$bin/$program" "${words[@]:1}" >"$tmp/out" 2>"$tmp/err"
	status=$?
	[ $status -eq 2 ] || fail "$row: status $status, not 2"
	grep -q -- "unknown [a-z]*: --bogus" "$tmp/err" || fail "$row: no word of the option: $(cat "$tmp/err")"
	grep -q "^usage: $program" "$tmp/err" || fail "$row: no usage on standard error"
	[ -s "$tmp/out" ] && fail "$row wrote to standard output: $(cat "$tmp/out")"
done
# A negative number is a value, not an option.
out=$(timeout 10 "$bin/quibo-hey" application/x-vnd.Quorbin-None set Volume to -5 2>&1)
[[ $out == *"unknown option"* ]] && fail "quibo-hey took -5 for an option: $out"

# A file that does not exist is named on standard error. One row a program:
# its arguments (the missing file is $tmp/missing.mp3) and the status it
# ends with (the player goes on as the player: it is asked to quit).
missing=$tmp/missing.mp3
missing_file_cases=(
	"1 quibo-message $missing"
	"1 quibo-query expand $missing"
	"1 quibo-query type $missing"
	"player QuiboKeyboardPlayer $missing"
	"player QuiboKeyboardPlayer -- $missing"
)
for row in "${missing_file_cases[@]}"; do
	read -r -a words <<<"$row"
	expected=${words[0]}
	program=${words[1]}
	if [ "$expected" = player ]; then
		"$bin/$program" "${words[@]:2}" >"$tmp/out" 2>"$tmp/err" &
		player_pid=$!
		wait_for_player || fail "$row: the player did not run"
		quit_player
	else
		timeout 10 "$bin/$program" "${words[@]:2}" >"$tmp/out" 2>"$tmp/err"
		status=$?
		[ "$status" = "$expected" ] || fail "$row: status $status"
	fi
	grep -q -- "$missing" "$tmp/err" || fail "$row did not name the file: $(cat "$tmp/err")"
done

[ $failures -eq 0 ] && echo "options: all programs answered"
exit $((failures != 0))
